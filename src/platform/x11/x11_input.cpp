#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_key_levels.h"

namespace velq::platform {
namespace {

using Steady = std::chrono::steady_clock;

void sleep_until(Steady::time_point t) {
  if (t > Steady::now()) std::this_thread::sleep_until(t);
}

// At most this many keysyms go on spare keycodes in one keymap change.
constexpr std::size_t kSpareBatch = 19;
// Lets clients take in the keys on spare keycodes before the next keymap change: a client that
// reads that change's notice together with a key still queued would look the key up in the new
// map. (Keys after a change need no wait: clients take the notice in before them.) Counted from
// the last such key, so other keys and pauses go on meanwhile.
constexpr std::chrono::milliseconds kKeymapSettle{15};
// How long the last batch's spare keycodes stay bound after a send: a busy or paused client
// fetches a changed keymap only when it looks its next key up.
constexpr std::chrono::milliseconds kSpareHold{1000};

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
  // Control characters type nothing: DEL would be the Delete key, C1 controls raw bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    return NoSymbol;
  }
  return 0x01000000 | static_cast<KeySym>(c);
}

// The character a keymap level must type for `c`: Enter's keysym types a carriage return.
char32_t typed_char(char32_t c) { return c == U'\n' ? U'\r' : c; }

// Thread: any. `send_mutex_` keeps one send at a time through its whole text; `display_mutex_`
// guards the connection and is held per key (or keymap change, or read), never across the
// caller's pauses, so pointer reads and key checks go between the keys of a long text. The
// spare keycodes a send leaves bound (`held_`) are the clearing thread's until the next send
// takes them, both under `display_mutex_`.
class X11Input final : public Input {
 public:
  explicit X11Input(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11Input() override {
    {
      std::lock_guard<std::mutex> hold(display_mutex_);
      closing_ = true;
    }
    clear_wake_.notify_one();
    if (clearer_.joinable()) clearer_.join();
    if (display_) {
      if (!held_.empty()) {
        sleep_until(held_last_key_ + kKeymapSettle);
        change_spare(held_, {});
      }
      unwatch_errors(display_);
      XCloseDisplay(display_);
    }
  }

  void send(std::span<const KeyStroke> strokes,
            const std::function<void(const KeyStroke&)>& after_each) override {
    std::lock_guard<std::mutex> one_send(send_mutex_);
    // The spare keycodes this send has bound: the keymap change that binds a batch also clears
    // the batch before.
    std::map<KeySym, KeyCode> bound;
    Steady::time_point last_spare_key{};
    XkbStateRec latched{};
    // Leaves the last batch's spare keycodes to be cleared later and puts the person's latches
    // back, however the send ends.
    struct Restore {
      X11Input& self;
      std::map<KeySym, KeyCode>& bound;
      Steady::time_point& last_spare_key;
      XkbStateRec& latched;
      ~Restore() {
        std::lock_guard<std::mutex> hold(self.display_mutex_);
        if (!bound.empty()) self.hold_spare(std::move(bound), last_spare_key);
        if (latched.latched_mods || latched.latched_group) {
          // The server queues XTest keys as input and runs requests first: after the round
          // trip the last release has been taken, so it cannot use up the latch put back.
          XSync(self.display_, False);
          XkbLatchModifiers(self.display_, XkbUseCoreKbd, latched.latched_mods,
                            latched.latched_mods);
          XkbLatchGroup(self.display_, XkbUseCoreKbd, latched.latched_group);
          XFlush(self.display_);
        }
      }
    };
    {
      std::lock_guard<std::mutex> hold(display_mutex_);
      if (!connect()) {
        for (const auto& stroke : strokes) after_each(stroke);
        return;
      }
      // The keycodes the last send left bound are this send's to take back from here on.
      bound.swap(held_);
      held_.clear();
      last_spare_key = held_last_key_;
      // A latch of the person's would go on the first key sent (a sticky Ctrl on a typed letter):
      // it is taken off for the send and put back after.
      if (XkbGetState(display_, XkbUseCoreKbd, &latched) == Success &&
          (latched.latched_mods || latched.latched_group)) {
        XkbLatchModifiers(display_, XkbUseCoreKbd, latched.latched_mods, 0);
        XkbLatchGroup(display_, XkbUseCoreKbd, 0);
      } else {
        latched = {};
      }
    }
    Restore restore{*this, bound, last_spare_key, latched};
    std::size_t at = 0;
    std::size_t replanned = strokes.size();
    while (at < strokes.size()) {
      KeyboardMap map;
      std::vector<KeyCode> spare_codes;
      KeyboardState state;
      {
        std::lock_guard<std::mutex> hold(display_mutex_);
        map = read_keyboard_map();
        spare_codes = unbound_keys();
        state = read_state();
      }
      // A keymap loaded since (setxkbmap) may have put a key of the person's on a keycode left
      // bound: only keycodes that still carry their keysym alone are ours.
      std::erase_if(bound, [&](auto b) { return !carries_only(map, b.second, b.first); });
      // The keys of the batch before are spare again: the change below takes them back.
      for (auto [ks, code] : bound) spare_codes.push_back(code);
      std::erase_if(map.keys, [&](const KeyLevels& key) {
        return std::any_of(bound.begin(), bound.end(), [&](auto b) { return b.second == key.code; });
      });
      // The longest run whose characters missing from the active group fit on the spare
      // keycodes in one change (planned without the display, so reads go on meanwhile).
      const std::size_t limit = std::min(kSpareBatch, spare_codes.size());
      std::map<KeySym, KeyCode> spare;
      std::map<KeySym, bool> on_keys;
      std::size_t end = at;
      for (; end < strokes.size(); ++end) {
        const KeyStroke& s = strokes[end];
        const KeySym ks = s.text ? keysym_of_char(s.text) : keysym_of_key(s.key);
        if (ks == NoSymbol || spare.count(ks)) continue;
        auto known = on_keys.find(ks);
        if (known == on_keys.end()) {
          const bool on = s.text ? choose_key(map, state, typed_char(s.text)).has_value()
                                 : key_of_keysym(map, ks) != 0;
          known = on_keys.emplace(ks, on).first;
        }
        if (known->second) continue;
        if (spare.size() == limit) break;
        spare[ks] = spare_codes[spare.size()];
      }
      if (end == at) {  // no spare keycode at all: the stroke is skipped
        end = at + 1;
        replanned = at;
      }
      // A run that needs no spare keycode leaves those of the batch before bound, for a client
      // that has not looked them up yet.
      if (!spare.empty()) {
        if (!bound.empty()) sleep_until(last_spare_key + kKeymapSettle);
        {
          std::lock_guard<std::mutex> hold(display_mutex_);
          change_spare(bound, spare);
        }
        bound = spare;
      }
      std::size_t i = at;
      for (; i < end; ++i) {
        const KeySym ks = strokes[i].text ? keysym_of_char(strokes[i].text)
                                          : keysym_of_key(strokes[i].key);
        const bool on_spare = spare.count(ks) != 0;
        bool sent;
        {
          std::lock_guard<std::mutex> hold(display_mutex_);
          sent = stroke(strokes[i], map, spare);
        }
        if (on_spare) last_spare_key = Steady::now();
        // The person's group or lock changed under the run: plan again from this stroke, once.
        if (!sent && replanned != i) {
          replanned = i;
          break;
        }
        after_each(strokes[i]);
      }
      at = i;
    }
  }

  std::optional<PointerPoint> pointer_position() override {
    std::lock_guard<std::mutex> hold(display_mutex_);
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
    std::lock_guard<std::mutex> hold(display_mutex_);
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
    std::lock_guard<std::mutex> hold(display_mutex_);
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

  // A key that a send has put a character on is bound until it is cleared, so it is not tapped.
  void tap_unbound_key() override {
    std::lock_guard<std::mutex> hold(display_mutex_);
    if (!connect()) return;
    const std::vector<KeyCode> unbound = unbound_keys();
    if (unbound.empty()) return;
    key_event(unbound.front(), true);
    key_event(unbound.front(), false);
  }

  void pointer_button(int button, bool down) override {
    std::lock_guard<std::mutex> hold(display_mutex_);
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
    // Group and lock changes come as events, so a key needs no round trip to learn them.
    int opcode, xkb_error, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    constexpr unsigned kTracked = XkbGroupStateMask | XkbModifierLockMask;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
      XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, kTracked, kTracked);
    } else {
      xkb_event_ = -1;
    }
    return true;
  }

  // The keymap as XKB has it: types, every key's groups and levels, the modifiers each level's
  // SetMods action sets.
  KeyboardMap read_keyboard_map() {
    KeyboardMap out;
    XkbDescPtr xkb = XkbGetMap(
        display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask,
        XkbUseCoreKbd);
    if (!xkb) return out;
    if (!xkb->map) {
      XkbFreeKeyboard(xkb, 0, True);
      return out;
    }
    for (int t = 0; t < xkb->map->num_types; ++t) {
      const XkbKeyTypeRec& type = xkb->map->types[t];
      KeyType model{type.mods.mask, {}};
      for (int e = 0; e < type.map_count; ++e) {
        model.entries.push_back({type.map[e].mods.mask, type.map[e].level,
                                 type.preserve ? type.preserve[e].mask : 0u,
                                 type.map[e].active != 0});
      }
      out.types.push_back(std::move(model));
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      KeyLevels key;
      key.code = static_cast<std::uint8_t>(code);
      const unsigned char info = XkbKeyGroupInfo(xkb, code);
      switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: key.out_of_range = GroupRange::clamp; break;
        case XkbRedirectIntoRange: key.out_of_range = GroupRange::redirect; break;
        default: key.out_of_range = GroupRange::wrap;
      }
      key.redirect_group = XkbOutOfRangeGroupNumber(info);
      const bool actions = xkb->server && XkbKeyHasActions(xkb, code);
      for (int g = 0; g < XkbKeyNumGroups(xkb, code); ++g) {
        KeyGroupLevels levels;
        levels.type = XkbKeyKeyTypeIndex(xkb, code, g);
        for (int level = 0; level < XkbKeyGroupWidth(xkb, code, g); ++level) {
          levels.syms.push_back(XkbKeySymEntry(xkb, code, level, g));
          unsigned sets = 0;
          if (actions) {
            const XkbAction* a = XkbKeyActionEntry(xkb, code, level, g);
            if (a && a->type == XkbSA_SetMods) {
              sets = (a->mods.flags & XkbSA_UseModMapMods) ? xkb->map->modmap[code] : a->mods.mask;
            }
          }
          levels.sets_mods.push_back(sets);
        }
        key.groups.push_back(std::move(levels));
      }
      out.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
  }

  // Keycodes without a keysym on any level.
  std::vector<KeyCode> unbound_keys() {
    std::vector<KeyCode> out;
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per);
    if (!map) return out;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* syms = map + (code - min_code) * per;
      bool empty = true;
      for (int level = 0; level < per; ++level) empty = empty && syms[level] == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return out;
  }

  // The server's effective group and modifiers (lookup_mods can lag a lock set by request until
  // the next key).
  KeyboardState read_state() {
    XkbStateRec state{};
    read_serial_ = NextRequest(display_);
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return {};
    state_ = {state.group, state.mods};
    held_mods_ = state.base_mods | state.latched_mods;
    return state_;
  }

  // The state of now from the last read and the group and lock changes since: the modifiers
  // held at the read stay (between strokes no key of ours is down).
  KeyboardState current_state() {
    if (xkb_event_ < 0) return read_state();
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
      // Events queued before the last read are older than what it read.
      if (event.type == xkb_event_ && xkb->any.xkb_type == XkbStateNotify &&
          event.xany.serial >= read_serial_) {
        state_ = {xkb->state.group, held_mods_ | xkb->state.locked_mods};
      }
    }
    return state_;
  }

  // With `display_mutex_` held. Keeps the spare keycodes a send ends with bound for a while and
  // has the clearing thread (started on first use) clear them unless a send takes them first.
  void hold_spare(std::map<KeySym, KeyCode>&& bound, Steady::time_point last_key) {
    held_.swap(bound);
    held_last_key_ = last_key;
    held_until_ = Steady::now() + kSpareHold;
    if (!clearer_.joinable()) {
      try {
        clearer_ = std::thread([this] { clear_when_idle(); });
      } catch (const std::system_error&) {  // no thread to clear them later: clear them now
        sleep_until(last_key + kKeymapSettle);
        change_spare(held_, {});
        held_.clear();
        return;
      }
    }
    clear_wake_.notify_one();
  }

  // The clearing thread.
  void clear_when_idle() {
    try {
      std::unique_lock<std::mutex> hold(display_mutex_);
      while (!closing_) {
        if (held_.empty()) {
          clear_wake_.wait(hold);
        } else if (Steady::now() < held_until_) {
          clear_wake_.wait_until(hold, held_until_);
        } else {
          change_spare(held_, {});
          held_.clear();
        }
      }
    } catch (...) {
      // Out of memory in a keymap change: the keycodes stay bound until the next send.
    }
  }

  static bool carries_only(const KeyboardMap& map, KeyCode code, KeySym ks) {
    for (const KeyLevels& key : map.keys) {
      if (key.code != code) continue;
      bool any = false;
      for (const KeyGroupLevels& group : key.groups) {
        for (KeySym s : group.syms) {
          if (s != ks) return false;
          any = true;
        }
      }
      return any;
    }
    return false;
  }

  // One keymap change that takes the keysyms of `before` off their spare keycodes and puts those
  // of `after` on theirs. On, the keysym fills both levels of a type that consumes Shift and
  // Lock, so neither a held Shift nor Caps Lock changes what the key types; off, a key gets one
  // level of NoSymbol (zero groups is not applied by the server).
  void change_spare(const std::map<KeySym, KeyCode>& before,
                    const std::map<KeySym, KeyCode>& after) {
    // With the key actions: changing a key's width resizes its actions too, and without them
    // Xlib writes through a null pointer.
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask,
                               XkbUseCoreKbd);
    if (!xkb) return;
    // A keycode of `before` that a keymap loaded since has given other keysyms is left alone.
    std::map<KeyCode, KeySym> keys;
    for (auto [ks, code] : before) {
      if (code < xkb->min_key_code || code > xkb->max_key_code) continue;
      const int count = XkbKeyNumSyms(xkb, code);
      const KeySym* syms = XkbKeySymsPtr(xkb, code);
      if (count > 0 && std::all_of(syms, syms + count, [&](KeySym s) { return s == ks; })) {
        keys[code] = NoSymbol;
      }
    }
    for (auto [ks, code] : after) keys[code] = ks;
    if (!xkb->server || keys.empty()) {
      XkbFreeKeyboard(xkb, 0, True);
      return;
    }
    XkbMapChangesRec changes{};
    for (auto [code, ks] : keys) {
      int types[1] = {ks == NoSymbol ? XkbOneLevelIndex : XkbAlphabeticIndex};
      const int width = ks == NoSymbol ? 1 : 2;
      XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes);
      KeySym* syms = XkbResizeKeySyms(xkb, code, width);
      if (syms) std::fill(syms, syms + width, ks);
    }
    changes.changed |= XkbKeySymsMask;
    changes.first_key_sym = keys.begin()->first;
    changes.num_key_syms = static_cast<unsigned char>(keys.rbegin()->first - keys.begin()->first + 1);
    XkbChangeMap(display_, xkb, &changes);
    XkbFreeKeyboard(xkb, 0, True);
    had_error(display_);
  }

  void key_event(KeyCode code, bool press) {
    injected_input_ledger().note(code, press);
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XFlush(display_);
  }

  // Sends one stroke: a named key as its physical key (modifiers as held), a character on the
  // key and level that type it in the keyboard state of now, with the modifier keys that level
  // needs, or on its spare key. False when a character can be typed neither way now.
  bool stroke(const KeyStroke& s, const KeyboardMap& map, const std::map<KeySym, KeyCode>& spare) {
    const KeySym ks = s.text ? keysym_of_char(s.text) : keysym_of_key(s.key);
    if (ks == NoSymbol) return true;
    const auto on_spare = spare.find(ks);
    if (!s.text) {
      const KeyCode code = on_spare != spare.end() ? on_spare->second : key_of_keysym(map, ks);
      if (code) key_event(code, s.down);
      return true;
    }
    KeyChoice choice;
    if (on_spare != spare.end()) {
      choice.code = on_spare->second;
    } else if (auto chosen = choose_key(map, current_state(), typed_char(s.text))) {
      choice = std::move(*chosen);
    } else {
      return false;
    }
    for (KeyCode code : choice.modifier_keys) key_event(code, true);
    key_event(choice.code, true);
    key_event(choice.code, false);
    for (auto it = choice.modifier_keys.rbegin(); it != choice.modifier_keys.rend(); ++it) {
      key_event(*it, false);
    }
    return true;
  }

  std::mutex send_mutex_;
  std::mutex display_mutex_;
  std::map<KeySym, KeyCode> held_;
  Steady::time_point held_last_key_{};
  Steady::time_point held_until_{};
  bool closing_ = false;
  std::condition_variable clear_wake_;
  std::thread clearer_;
  std::string display_name_;
  Display* display_ = nullptr;
  int xkb_event_ = -1;
  KeyboardState state_;
  unsigned held_mods_ = 0;
  unsigned long read_serial_ = 0;
};

}  // namespace

std::unique_ptr<Input> make_x11_input(std::string display_name) {
  return std::make_unique<X11Input>(std::move(display_name));
}

}  // namespace velq::platform
