// The keyboard hook on X11: XInput2 raw key events on the root window for all master devices,
// on a connection of their own, so they arrive whoever has the focus. Holding keys back needs
// grabs on a second connection (a grabbing connection is not sent the raw events of the keys
// it grabs). The first connection belongs to the hook thread; the grabbing one is shared, under
// a lock, with the threads that inject our own keys.
#include "platform/x11/x11_keyboard_hook.h"

#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace velq::platform {
namespace {

// X errors of the grabbing connection (a refused grab is BadAccess) must not end the process;
// errors of other connections go on to the handler installed before ours.
std::mutex g_mutex;
Display* g_grabber = nullptr;
XErrorHandler g_previous = nullptr;
bool g_grab_refused = false;  // a BadAccess on the grabbing connection since it was last cleared

int note_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (display == g_grabber) {
      if (event->error_code == BadAccess) g_grab_refused = true;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

// Sends what is queued and answers whether the server refused a grab meanwhile.
bool grab_refused(Display* display) {
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_grab_refused = false;
  }
  XSync(display, False);
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_grab_refused;
}

struct Range {
  KeySym first;
  KeySym last;
  std::uint32_t code;
};

bool same_family(std::uint32_t asked, std::uint32_t code) {
  switch (asked) {
    case 16: return code == 160 || code == 161;
    case 17: return code == 162 || code == 163;
    case 18: return code == 164 || code == 165;
    default: return code == asked;
  }
}

class X11KeyboardSource final : public KeyboardSource {
 public:
  ~X11KeyboardSource() override {
    injected_input_ledger().set_gate({});
    if (grabber_) {
      {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_grabber == grabber_) g_grabber = nullptr;
      }
      XCloseDisplay(grabber_);
    }
    if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
    if (display_) XCloseDisplay(display_);
  }

  Result<void> open() override {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return unexpected("cannot open the X display");
    int event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error)) {
      return unexpected("the X server has no XInput extension");
    }
    int major = 2, minor = 1;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
      return unexpected("the X server has no XInput 2.1");
    }
    int xkb_opcode = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &xkb_opcode, &xkb_event_, &error, &xkb_major, &xkb_minor)) {
      // A keymap loaded later (setxkbmap, a layout switcher) can put Escape on other keys.
      const unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
    } else {
      xkb_event_ = -1;
    }
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST")) {
        xtest_devices_.insert(devices[i].deviceid);
      }
    }
    XIFreeDeviceInfo(devices);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);

    grabber_ = XOpenDisplay(nullptr);
    if (!grabber_) return unexpected("cannot open the X display");
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      g_grabber = grabber_;
      if (!g_previous) g_previous = XSetErrorHandler(note_error);
    }
    read_keymap();
    injected_input_ledger().set_gate(
        [this](unsigned keycode, bool press) { let_our_key_through(keycode, press); });
    return {};
  }

  std::optional<RawKey> next(Millis timeout) override {
    drain_grabber();
    if (!XPending(display_)) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(timeout.count()));
    }
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify || (xkb_event_ >= 0 && event.type == xkb_event_)) {
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        read_keymap();
        continue;
      }
      XGenericEventCookie& cookie = event.xcookie;
      if (cookie.type != GenericEvent || cookie.extension != xi_opcode_) continue;
      if (!XGetEventData(display_, &cookie)) continue;
      std::optional<RawKey> key;
      if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<XIRawEvent*>(cookie.data);
        const auto keycode = static_cast<std::uint32_t>(raw->detail);
        key = RawKey{code_of(keycode), keycode, cookie.evtype == XI_RawKeyPress,
                     xtest_devices_.contains(raw->sourceid)};
        if (key->down && key->injected) take_back(keycode);
      }
      XFreeEventData(display_, &cookie);
      if (key) return key;
    }
    return std::nullopt;
  }

  void hold_keys(bool esc, bool keyboard) override {
    std::lock_guard<std::mutex> hold(grab_mutex_);
    bool changed = false;
    if (esc != esc_held_) {
      esc_held_ = esc;
      if (!esc) lent_.clear();
      changed = match_esc_grabs();
    }
    if (keyboard != keyboard_held_) {
      const Window root = DefaultRootWindow(grabber_);
      if (keyboard) {
        XGrabKeyboard(grabber_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      } else {
        XUngrabKeyboard(grabber_, CurrentTime);
      }
      keyboard_held_ = keyboard;
      changed = true;
    }
    if (changed) XSync(grabber_, False);
  }

  bool key_down(std::uint32_t code) override {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (int keycode = 8; keycode < 256; ++keycode) {
      if ((keys[keycode / 8] & (1 << (keycode % 8))) && same_family(code, code_of(keycode))) {
        return true;
      }
    }
    return false;
  }

 private:
  // The level-0 keysym of the first group names a key, as the server's keymap has it now.
  std::uint32_t code_of(std::uint32_t keycode) {
    KeySym keysym = NoSymbol;
    if (keymap_ && keycode >= keymap_->min_key_code && keycode <= keymap_->max_key_code &&
        XkbKeyNumSyms(keymap_, keycode) > 0) {
      keysym = XkbKeySymEntry(keymap_, keycode, 0, 0);
    }
    return windows_key_code(keysym, keycode);
  }

  // Hook thread: reads the keymap afresh and holds Esc on the keys that now carry it.
  void read_keymap() {
    if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
    keymap_ = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
    std::set<KeyCode> esc;
    for (int keycode = 8; keycode < 256; ++keycode) {
      if (code_of(static_cast<std::uint32_t>(keycode)) == 27) {
        esc.insert(static_cast<KeyCode>(keycode));
      }
    }
    std::lock_guard<std::mutex> hold(grab_mutex_);
    esc_keycodes_ = std::move(esc);
    if (match_esc_grabs()) XSync(grabber_, False);
  }

  // Under grab_mutex_: grabs Esc's keys while Esc is held back (but those lent to our own
  // injected press) and lets go of every other. True when a grab changed.
  bool match_esc_grabs() {
    const Window root = DefaultRootWindow(grabber_);
    bool changed = false;
    for (auto it = grabbed_.begin(); it != grabbed_.end();) {
      if (esc_held_ && esc_keycodes_.contains(*it) && !lent_.contains(*it)) {
        ++it;
        continue;
      }
      XUngrabKey(grabber_, *it, AnyModifier, root);  // the single grabs as well
      it = grabbed_.erase(it);
      changed = true;
    }
    if (!esc_held_) return changed;
    for (KeyCode keycode : esc_keycodes_) {
      if (grabbed_.contains(keycode) || lent_.contains(keycode)) continue;
      XGrabKey(grabber_, keycode, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
      if (grab_refused(grabber_)) {
        // Refused whole when another client holds one combination (window managers bind
        // Alt+Esc): take every combination of the eight modifiers that is still free.
        for (unsigned mods = 0; mods <= 0xFF; ++mods) {
          XGrabKey(grabber_, keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
        }
      }
      grabbed_.insert(keycode);
      changed = true;
    }
    return changed;
  }

  // The injector's thread, just before it sends a key event: a press of a held-back Esc key
  // goes out with that key let go, so the window in front gets our Esc.
  void let_our_key_through(unsigned keycode, bool press) {
    std::lock_guard<std::mutex> hold(grab_mutex_);
    if (!press || !grabber_ || keycode > 255 || !grabbed_.contains(static_cast<KeyCode>(keycode))) {
      return;
    }
    lent_.insert(static_cast<KeyCode>(keycode));
    if (match_esc_grabs()) XSync(grabber_, False);
  }

  // Hook thread, at an injected press: the server has passed it by the grabs, so a key let go
  // for it can be held back again (its release is never caught by a grab).
  void take_back(std::uint32_t keycode) {
    std::lock_guard<std::mutex> hold(grab_mutex_);
    if (keycode > 255 || lent_.erase(static_cast<KeyCode>(keycode)) == 0) return;
    if (match_esc_grabs()) XSync(grabber_, False);
  }

  // The grabbing connection's own key events are not wanted; read them so they do not queue.
  void drain_grabber() {
    std::lock_guard<std::mutex> hold(grab_mutex_);
    while (XPending(grabber_)) {
      XEvent event;
      XNextEvent(grabber_, &event);
    }
  }

  Display* display_ = nullptr;
  int xi_opcode_ = 0;
  int xkb_event_ = -1;
  std::set<int> xtest_devices_;
  XkbDescPtr keymap_ = nullptr;  // hook thread

  // The grabbing connection and what it holds: the hook thread and injectors' threads.
  std::mutex grab_mutex_;
  Display* grabber_ = nullptr;
  std::set<KeyCode> esc_keycodes_;  // every key whose keysym is Escape
  std::set<KeyCode> grabbed_;
  std::set<KeyCode> lent_;  // let go for our own injected press until the server has it
  bool esc_held_ = false;
  bool keyboard_held_ = false;
};

}  // namespace

std::uint32_t windows_key_code(unsigned long keysym, std::uint32_t keycode) {
  switch (keysym) {
    case XK_BackSpace: return 8;
    case XK_Tab: case XK_ISO_Left_Tab: return 9;
    case XK_Return: case XK_KP_Enter: return 13;
    case XK_Pause: return 19;
    case XK_Caps_Lock: return 20;
    case XK_Escape: return 27;
    case XK_space: return 32;
    case XK_Prior: return 33;
    case XK_Next: return 34;
    case XK_End: return 35;
    case XK_Home: return 36;
    case XK_Left: return 37;
    case XK_Up: return 38;
    case XK_Right: return 39;
    case XK_Down: return 40;
    case XK_Print: return 44;
    case XK_Insert: return 45;
    case XK_Delete: return 46;
    case XK_Super_L: case XK_Hyper_L: return 91;
    case XK_Super_R: case XK_Hyper_R: return 92;
    case XK_Menu: return 93;
    // The keypad's level 0 is its navigation keysym; the code is the digit's, as NumLock on.
    case XK_KP_Insert: return 96;
    case XK_KP_End: return 97;
    case XK_KP_Down: return 98;
    case XK_KP_Next: return 99;
    case XK_KP_Left: return 100;
    case XK_KP_Begin: return 101;
    case XK_KP_Right: return 102;
    case XK_KP_Home: return 103;
    case XK_KP_Up: return 104;
    case XK_KP_Prior: return 105;
    case XK_KP_Multiply: return 106;
    case XK_KP_Add: return 107;
    case XK_KP_Separator: return 108;
    case XK_KP_Subtract: return 109;
    case XK_KP_Delete: case XK_KP_Decimal: return 110;
    case XK_KP_Divide: return 111;
    case XK_Num_Lock: return 144;
    case XK_Scroll_Lock: return 145;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: case XK_Meta_L: return 164;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: case XK_Mode_switch: return 165;
    case XK_semicolon: return 186;
    case XK_equal: return 187;
    case XK_comma: return 188;
    case XK_minus: return 189;
    case XK_period: return 190;
    case XK_slash: return 191;
    case XK_grave: return 192;
    case XK_bracketleft: return 219;
    case XK_backslash: return 220;
    case XK_bracketright: return 221;
    case XK_apostrophe: return 222;
    case XK_less: return 226;
    default: break;
  }
  static const Range kRanges[] = {{XK_0, XK_9, '0'},         {XK_a, XK_z, 'A'},
                                  {XK_A, XK_Z, 'A'},         {XK_KP_0, XK_KP_9, 96},
                                  {XK_F1, XK_F24, 112}};
  for (const auto& range : kRanges) {
    if (keysym >= range.first && keysym <= range.last) {
      return range.code + static_cast<std::uint32_t>(keysym - range.first);
    }
  }
  return 256 + keycode;
}

std::unique_ptr<KeyboardSource> make_keyboard_source() {
  return std::make_unique<X11KeyboardSource>();
}

}  // namespace velq::platform
