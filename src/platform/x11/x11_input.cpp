#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_errors.h"

namespace velq::platform {
namespace {

// At most this many keysyms go on spare keycodes in one keymap change.
constexpr std::size_t kSpareBatch = 19;
// Lets clients take in a keymap change before the keys that need it, and use it up after.
constexpr std::chrono::milliseconds kKeymapSettle{15};

KeySym keysym_of_key(VirtualKey key) {
  if (key >= '0' && key <= '9') return XK_0 + (key - '0');
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  if (key >= 112 && key <= 135) return XK_F1 + (key - 112);
  switch (key) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 13: return XK_Return;
    case 16: return XK_Shift_L;
    case 17: return XK_Control_L;
    case 18: return XK_Alt_L;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 91: return XK_Super_L;
    case 186: return XK_semicolon;
    case 187: return XK_equal;
    case 188: return XK_comma;
    case 189: return XK_minus;
    case 190: return XK_period;
    case 191: return XK_slash;
    case 192: return XK_grave;
    case 219: return XK_bracketleft;
    case 220: return XK_backslash;
    case 221: return XK_bracketright;
    case 222: return XK_apostrophe;
  }
  return NoSymbol;
}

KeySym keysym_of_char(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n' || c == U'\r') return XK_Return;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20) return NoSymbol;
  return 0x01000000 | static_cast<KeySym>(c);
}

KeySym keysym_of(const KeyStroke& stroke) {
  return stroke.text ? keysym_of_char(stroke.text) : keysym_of_key(stroke.key);
}

class X11Input final : public Input {
 public:
  explicit X11Input(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11Input() override {
    if (display_) {
      unwatch_errors(display_);
      XCloseDisplay(display_);
    }
  }

  void send(std::span<const KeyStroke> strokes,
            const std::function<void(const KeyStroke&)>& after_each) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) {
      for (const auto& stroke : strokes) after_each(stroke);
      return;
    }
    read_keymap();
    std::size_t at = 0;
    while (at < strokes.size()) {
      // The longest run whose missing keysyms fit on the spare keycodes in one change.
      std::map<KeySym, KeyCode> spare;
      std::size_t limit = std::min(kSpareBatch, spare_codes_.size());
      std::size_t end = at;
      for (; end < strokes.size(); ++end) {
        KeySym ks = keysym_of(strokes[end]);
        if (ks == NoSymbol || find(ks) || spare.count(ks)) continue;
        if (spare.size() == limit) break;
        KeyCode code = spare_codes_[spare.size()];
        spare[ks] = code;
      }
      if (end == at) end = at + 1;  // no spare keycode at all: the stroke is skipped
      if (!spare.empty()) {
        set_spare(spare, false);
        std::this_thread::sleep_for(kKeymapSettle);
      }
      for (std::size_t i = at; i < end; ++i) {
        stroke(strokes[i], spare);
        after_each(strokes[i]);
      }
      if (!spare.empty()) {
        std::this_thread::sleep_for(kKeymapSettle);
        set_spare(spare, true);
      }
      at = end;
    }
  }

  std::optional<PointerPoint> pointer_position() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return std::nullopt;
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy,
                       &mask)) {
      return std::nullopt;
    }
    return PointerPoint{x, y};
  }

  bool move_pointer(int x, int y) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return false;
    // The protocol carries 16-bit coordinates: a point far off the screen would wrap around.
    const int screen = DefaultScreen(display_);
    x = std::clamp(x, 0, std::max(0, DisplayWidth(display_, screen) - 1));
    y = std::clamp(y, 0, std::max(0, DisplayHeight(display_, screen) - 1));
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    return true;
  }

  bool key_down(VirtualKey key) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return false;
    std::vector<KeySym> syms;
    switch (key) {
      case 16: syms = {XK_Shift_L, XK_Shift_R}; break;
      case 17: syms = {XK_Control_L, XK_Control_R}; break;
      case 18: syms = {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}; break;
      case 91: syms = {XK_Super_L}; break;
      case 92: syms = {XK_Super_R}; break;
      default: syms = {keysym_of_key(key)};
    }
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (KeySym ks : syms) {
      if (ks == NoSymbol) continue;
      KeyCode code = XKeysymToKeycode(display_, ks);
      if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
    }
    return false;
  }

  void tap_unbound_key() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    read_keymap();
    if (spare_codes_.empty()) return;
    key_event(spare_codes_.front(), true);
    key_event(spare_codes_.front(), false);
  }

  void pointer_button(int button, bool down) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect() || button < 1) return;
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False,
                         CurrentTime);
    // Wheel notches come in runs of thousands: a round trip each would take seconds, so they
    // are only sent, and the next move or button press waits for them all.
    if (button >= 4 && button <= 7) {
      XFlush(display_);
    } else {
      XSync(display_, False);
    }
  }

 private:
  struct Place {
    KeyCode code = 0;
    bool shifted = false;
  };

  bool connect() {
    if (display_) return true;
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    watch_errors(display_);
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      unwatch_errors(display_);
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    return true;
  }

  void read_keymap() {
    places_.clear();
    spare_codes_.clear();
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per);
    if (!map) return;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* syms = map + (code - min_code) * per;
      bool empty = true;
      for (int level = 0; level < per; ++level) empty = empty && syms[level] == NoSymbol;
      if (empty) {
        spare_codes_.push_back(static_cast<KeyCode>(code));
        continue;
      }
      // Only the plain and the shifted level of group 1 are reachable without other modifiers.
      for (int level = 0; level < std::min(per, 2); ++level) {
        if (syms[level] != NoSymbol && !places_.count(syms[level])) {
          places_[syms[level]] = {static_cast<KeyCode>(code), level == 1};
        }
      }
    }
    XFree(map);
    shift_code_ = XKeysymToKeycode(display_, XK_Shift_L);
  }

  std::optional<Place> find(KeySym ks) {
    auto it = places_.find(ks);
    if (it == places_.end()) return std::nullopt;
    return it->second;
  }

  // One keymap change for every spare keycode of the batch: the keysym on, or NoSymbol off.
  void set_spare(const std::map<KeySym, KeyCode>& spare, bool clear) {
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    XkbMapChangesRec changes{};
    int low = 255, high = 0;
    for (auto [ks, code] : spare) {
      int types[1] = {XkbOneLevelIndex};
      // Zero groups is not applied by the server: a key is cleared by NoSymbol on one level.
      XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes);
      KeySym* syms = XkbResizeKeySyms(xkb, code, 1);
      if (syms) syms[0] = clear ? NoSymbol : ks;
      low = std::min<int>(low, code);
      high = std::max<int>(high, code);
    }
    changes.changed |= XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(low);
    changes.num_key_syms = static_cast<unsigned char>(high - low + 1);
    XkbChangeMap(display_, xkb, &changes);
    XkbFreeKeyboard(xkb, 0, True);
    had_error(display_);
  }

  void key_event(KeyCode code, bool press) {
    injected_input_ledger().note(code, press);
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XFlush(display_);
  }

  void stroke(const KeyStroke& s, const std::map<KeySym, KeyCode>& spare) {
    KeySym ks = keysym_of(s);
    if (ks == NoSymbol) return;
    Place place;
    if (auto known = find(ks)) {
      place = *known;
    } else if (auto it = spare.find(ks); it != spare.end()) {
      place.code = it->second;
    } else {
      return;
    }
    if (!s.text) {
      key_event(place.code, s.down);  // a named key is its physical key, modifiers as held
      return;
    }
    bool shift = place.shifted && shift_code_;
    if (shift) key_event(shift_code_, true);
    key_event(place.code, true);
    key_event(place.code, false);
    if (shift) key_event(shift_code_, false);
  }

  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
  std::map<KeySym, Place> places_;
  std::vector<KeyCode> spare_codes_;
  KeyCode shift_code_ = 0;
};

}  // namespace

std::unique_ptr<Input> make_x11_input(std::string display_name) {
  return std::make_unique<X11Input>(std::move(display_name));
}

}  // namespace velq::platform
