#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/keysyms.h"
#include "platform/x11/x11_client_backlog.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_key_levels.h"
#include "platform/x11/x11_properties.h"

namespace velq::platform {
namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

void sleep_until(Steady::time_point t) {
  if (t > Steady::now()) std::this_thread::sleep_until(t);
}

// Lets a client take in a key on a spare keycode before that keycode is bound again: a client
// that reads the change's notice together with a key still queued would look the key up in the
// new map. Counted from the last key on that keycode, so other keys go on meanwhile; all the
// wait there is when the target's process cannot be watched (see wait_until_target_has_read).
constexpr Millis kKeymapSettle{15};
// The longest wait for a stopped or busy target to read its keys before spare keycodes are
// bound again, and how often it is looked at meanwhile.
constexpr Millis kReadLimit{10000};
constexpr Millis kReadPoll{5};
// How long a target that has read its keys but never waits for input gets to handle them.
constexpr Millis kHandleLimit{1000};
// How long the last spare keycodes stay bound after a send: a busy or paused client fetches a
// changed keymap only when it looks its next key up.
constexpr Millis kSpareHold{3000};
// Beyond the slow-keys delay a key is held, and beyond the bounce delay a key waits before it
// is pressed again: the server counts from when it takes the event in.
constexpr Millis kControlsMargin{50};
// The longest a slow key's press waits past its delay for the server to accept it.
constexpr Millis kSlowAcceptLimit{5000};

// The keyboard's accessibility controls that typing keeps to (0: off).
struct TypingControls {
  Millis slow{0};
  Millis bounce{0};
  bool sticky = false;
};

KeySym keysym_of_stroke(const KeyStroke& s) {
  return (s.text ? keysym_of_char(s.text) : keysym_of_key(s.key)).value_or(NoSymbol);
}

// The character a keymap level must type for `c`: Enter's keysym types a carriage return.
char32_t typed_char(char32_t c) { return c == U'\n' ? U'\r' : c; }

int group_count(const KeyboardMap& map) {
  std::size_t most = 0;
  for (const auto& key : map.keys) most = std::max(most, key.groups.size());
  return static_cast<int>(most);
}

// The key that types `c`: in the active group if it can, else in another group (typed under a
// group latch), first of all groups in order.
struct GroupChoice {
  KeyChoice choice;
  int group = 0;
};
std::optional<GroupChoice> choose_in_any_group(const KeyboardMap& map, const KeyboardState& state,
                                               char32_t c) {
  if (auto chosen = choose_key(map, state, c)) return GroupChoice{std::move(*chosen), state.group};
  for (int g = 0; g < group_count(map); ++g) {
    if (g == state.group) continue;
    if (auto chosen = choose_key(map, {g, state.mods}, c)) return GroupChoice{std::move(*chosen), g};
  }
  return std::nullopt;
}

// What each spare keycode a send bound carries, level by level (one keysym, or two with the
// second on Shift's level).
using SpareKeys = std::map<KeyCode, std::vector<KeySym>>;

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

  std::optional<std::string> send(std::span<const KeyStroke> strokes,
                                  const std::function<void(const KeyStroke&)>& after_each,
                                  const std::function<bool()>& keep_going) override {
    std::lock_guard<std::mutex> one_send(send_mutex_);
    // The spare keycodes this send has bound.
    SpareKeys bound;
    {
      std::lock_guard<std::mutex> hold(display_mutex_);
      if (!connect()) {
        for (const auto& stroke : strokes) after_each(stroke);
        return std::nullopt;
      }
      auto controls = read_controls();
      if (!controls) return controls.error();
      controls_ = *controls;
      // The keycodes the last send left bound are this send's to take back from here on.
      bound.swap(held_);
      held_.clear();
      for (const auto& [code, syms] : bound) last_used_[code] = held_last_key_;
      released_.clear();
      our_down_.clear();
      latched_mods_ = 0;
      latched_group_ = 0;
      release_persons_modifiers(read_keyboard_map());
    }
    // Leaves the last spare keycodes to be cleared later, puts the person's latches back and
    // presses again the modifier keys the person still holds, however the send ends.
    struct Restore {
      X11Input& self;
      SpareKeys& bound;
      ~Restore() {
        std::lock_guard<std::mutex> hold(self.display_mutex_);
        Steady::time_point last{};
        for (const auto& [code, syms] : bound) last = std::max(last, self.last_used_[code]);
        if (!bound.empty()) self.hold_spare(std::move(bound), last);
        self.last_used_.clear();
        // A send ended between a key's press and its release lets go of it.
        for (KeyCode code : std::vector<KeyCode>(self.our_down_.begin(), self.our_down_.end())) {
          self.key_event(code, false);
        }
        self.our_down_.clear();
        // The server queues XTest keys as input and runs requests first: after the round trip
        // the last release has been taken, so it cannot use up the latch put back.
        XSync(self.display_, False);
        self.press_again_held();
        if (self.latched_mods_ || self.latched_group_) {
          XkbLatchModifiers(self.display_, XkbUseCoreKbd, self.latched_mods_, self.latched_mods_);
          XkbLatchGroup(self.display_, XkbUseCoreKbd, self.latched_group_);
        }
        // On return the keyboard is the person's again, for any client that looks next.
        XSync(self.display_, False);
      }
    };
    Restore restore{*this, bound};
    {
      // What the keys let go of leave set: a modifier no key of the map's rows holds, or one
      // locked that is not a lock's.
      std::lock_guard<std::mutex> hold(display_mutex_);
      read_state();
      if (stray_locked_) return std::string(kModifierLockedBeforeTyping);
      if (stray_mods_) return std::string(kModifierHeldBeforeTyping);
    }

    // The spare keycode each keysym was last put on in this send, and what each carried then.
    std::map<KeySym, KeyCode> spare_of;
    SpareKeys last_on = bound;
    auto note_spare = [&](const SpareKeys& keys) {
      for (const auto& [code, syms] : keys) {
        bound[code] = syms;
        last_on[code] = syms;
        for (KeySym ks : syms) spare_of[ks] = code;
      }
    };
    for (const auto& [code, syms] : bound) {
      for (KeySym ks : syms) spare_of[ks] = code;
    }
    std::size_t at = 0;
    std::size_t stalled_at = strokes.size();
    int stalls = 0;
    while (at < strokes.size()) {
      // A stroke that still finds no key after several new plans is skipped.
      if (stalled_at == at && ++stalls > 8) {
        after_each(strokes[at++]);
        continue;
      }
      if (stalled_at != at) {
        stalled_at = at;
        stalls = 0;
      }
      KeyboardMap map;
      std::vector<KeyCode> free_codes;
      KeyboardState state;
      {
        std::lock_guard<std::mutex> hold(display_mutex_);
        map = read_keyboard_map();
        free_codes = unbound_keys();
        state = read_state();
      }
      // A keymap loaded since (setxkbmap) may have put a key of the person's on a keycode left
      // bound: only keycodes that still carry our keysyms alone are ours.
      std::erase_if(bound, [&](const auto& b) { return !carries_only(map, b.first, b.second); });

      // The run ahead that the keymap types, with the keysyms no group holds put on free
      // keycodes (planned without the display, so reads go on meanwhile). A client that reads
      // keys sent before a keymap load looks them up in the keymap of then: a keysym goes back
      // on the keycode it had, and no other keysym goes on that keycode while a free one is left.
      // A character may join the one before it on its keycode, on Shift's level, so a batch
      // covers twice the characters; a keysym a named key may press has a keycode alone.
      SpareKeys placed;
      std::set<KeySym> placing;
      KeyCode open = 0;  // placed with one character, which a second may join
      std::set<KeyCode> left(free_codes.begin(), free_codes.end());
      std::set<KeyCode> had;
      for (auto [ks, code] : spare_of) had.insert(code);
      auto take = [&](KeySym ks) {
        auto own = spare_of.find(ks);
        auto at_code = own != spare_of.end() ? left.find(own->second) : left.end();
        if (at_code == left.end()) {
          at_code =
              std::find_if(left.begin(), left.end(), [&](KeyCode c) { return !had.count(c); });
        }
        if (at_code == left.end()) at_code = left.begin();
        const KeyCode code = *at_code;
        left.erase(at_code);
        return code;
      };
      // Back on its free keycode, a keysym gets the one it shared that keycode with, each on its
      // level of then.
      auto put_back = [&](KeySym ks) {
        const auto own = spare_of.find(ks);
        if (own == spare_of.end() || !left.count(own->second)) return false;
        const KeyCode code = own->second;
        std::vector<KeySym> syms = last_on[code];
        if (std::find(syms.begin(), syms.end(), ks) == syms.end()) return false;
        if (syms.size() == 2 && !spare_pair_typeable(map, state, code, syms[0], syms[1])) {
          syms = {ks};
        }
        left.erase(code);
        placing.insert(syms.begin(), syms.end());
        placed[code] = std::move(syms);
        return true;
      };
      std::size_t end = at;
      for (; end < strokes.size(); ++end) {
        const KeyStroke& s = strokes[end];
        const KeySym ks = keysym_of_stroke(s);
        if (ks == NoSymbol || placing.count(ks) || on_keymap(map, state, s, ks)) continue;
        placing.insert(ks);
        if (put_back(ks) || join(map, state, placed, open, s, ks)) continue;
        if (left.empty()) break;
        const KeyCode code = take(ks);
        placed[code] = {ks};
        open = s.text ? code : 0;
      }
      if (!placed.empty()) {
        std::lock_guard<std::mutex> hold(display_mutex_);
        change_spare({}, placed);
        note_spare(placed);
        continue;  // typed from the keymap as it now is
      }
      if (end == at) {
        // No keycode is free: ours are bound again, those whose last key is oldest first, for
        // the keysyms the run ahead needs.
        if (bound.empty()) {
          after_each(strokes[at++]);
          continue;
        }
        std::vector<KeyCode> oldest;
        for (const auto& [code, syms] : bound) oldest.push_back(code);
        std::sort(oldest.begin(), oldest.end(),
                  [&](KeyCode a, KeyCode b) { return last_used_[a] < last_used_[b]; });
        SpareKeys before, after;
        Steady::time_point last_key{};
        std::size_t next = 0;
        std::set<KeySym> on_spare;
        for (const auto& [code, syms] : bound) on_spare.insert(syms.begin(), syms.end());
        placing.clear();
        open = 0;
        for (std::size_t k = at; k < strokes.size(); ++k) {
          const KeySym ks = keysym_of_stroke(strokes[k]);
          if (ks == NoSymbol || placing.count(ks) || on_spare.count(ks) ||
              on_keymap(map, state, strokes[k], ks)) {
            continue;
          }
          placing.insert(ks);
          if (join(map, state, after, open, strokes[k], ks)) continue;
          if (next == oldest.size()) break;
          const KeyCode code = oldest[next++];
          before[code] = bound[code];
          after[code] = {ks};
          open = strokes[k].text ? code : 0;
          last_key = std::max(last_key, last_used_[code]);
        }
        if (!wait_until_target_has_read(last_key, keep_going)) {
          return std::string(kInputMethodBehind);
        }
        {
          std::lock_guard<std::mutex> hold(display_mutex_);
          change_spare(before, after);
        }
        note_spare(after);
        continue;
      }
      std::size_t i = at;
      for (; i < end; ++i) {
        if (keep_going && !keep_going()) return std::nullopt;
        const Sent sent = stroke(strokes[i], map);
        if (sent == Sent::kModifierHeld) return std::string(kModifierHeldWhileTyping);
        if (sent == Sent::kPlanAgain) break;  // from this stroke
        after_each(strokes[i]);
      }
      at = i;
    }
    return std::nullopt;
  }

  std::uint64_t focused_window() override {
    std::lock_guard<std::mutex> hold(display_mutex_);
    if (!connect()) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    if (focus == focus_seen_) return focus_top_;
    // The focus window's ancestor just below the root (the frame of a managed window).
    const Window root = DefaultRootWindow(display_);
    Window at = focus;
    for (;;) {
      Window root_of = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, at, &root_of, &parent, &children, &count)) {
        take_error(display_);
        return 0;
      }
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      at = parent;
    }
    focus_seen_ = focus;
    focus_top_ = at;
    return at;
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

  bool modifier_held() override {
    std::lock_guard<std::mutex> hold(display_mutex_);
    if (!connect()) return false;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return false;
    return (state.base_mods & ~state.locked_mods) != 0;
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
    // Group, lock and held-modifier changes and keymap loads come as events, so a key needs no
    // round trip to learn them.
    int opcode, xkb_error, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    constexpr unsigned kTracked =
        XkbGroupStateMask | XkbModifierLockMask | XkbModifierBaseMask | XkbModifierLatchMask;
    constexpr unsigned kKeymaps = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
      XkbSelectEvents(display_, XkbUseCoreKbd, kKeymaps, kKeymaps);
      XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, kTracked, kTracked);
    } else {
      xkb_event_ = -1;
    }
    return true;
  }

  // The controls of now. Slow keys are held past their delay; when the server would repeat a
  // key before that, no text can be typed.
  Result<TypingControls> read_controls() {
    TypingControls out;
    XkbDescPtr xkb = XkbAllocKeyboard();
    if (!xkb) return out;
    if (XkbGetControls(display_, XkbAllControlsMask, xkb) == Success && xkb->ctrls) {
      const XkbControlsRec& c = *xkb->ctrls;
      if (c.enabled_ctrls & XkbSlowKeysMask) out.slow = Millis(c.slow_keys_delay);
      if (c.enabled_ctrls & XkbBounceKeysMask) out.bounce = Millis(c.debounce_delay);
      out.sticky = (c.enabled_ctrls & XkbStickyKeysMask) != 0;
      const bool repeats = (c.enabled_ctrls & XkbRepeatKeysMask) != 0;
      if (out.slow.count() > 0 && repeats && Millis(c.repeat_delay) <= out.slow + kControlsMargin) {
        XkbFreeKeyboard(xkb, 0, True);
        return unexpected(
            "The text could not be typed: with the keyboard's slow keys on, each key would "
            "repeat before it is accepted.");
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
  }

  // With `display_mutex_` held. Lets go of the modifier keys that are down and not ours, noted
  // in `released_` to be pressed again after the send, then takes the latches off (one that a
  // let-go key made too: a latching key, any modifier key under sticky keys), noted to be put
  // back after the send.
  void release_persons_modifiers(const KeyboardMap& map) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    bool any = false;
    // A key pressed again for the person stays down on our device after the person lets go
    // (the keyboard's state follows the last event of any device): pressed by us once more, it
    // would be taken for a repeat and dropped. Let go of it there; nothing reaches a client.
    for (KeyCode code : repressed_) {
      if (keys[code / 8] & (1 << (code % 8))) continue;  // still held: released below
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      any = true;
    }
    repressed_.clear();
    for (KeyCode code : releasable_modifier_keys(map)) {
      if (!(keys[code / 8] & (1 << (code % 8))) || our_down_.count(code)) continue;
      if (std::find(released_.begin(), released_.end(), code) != released_.end()) continue;
      injected_input_ledger().note(code, false);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      released_.push_back(code);
      any = true;
    }
    if (any) XSync(display_, False);
    // A latch would go on the first key sent (a sticky Ctrl on a typed letter).
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success &&
        (state.latched_mods || state.latched_group)) {
      latched_mods_ |= state.latched_mods;
      if (state.latched_group) latched_group_ = state.latched_group;
      XkbLatchModifiers(display_, XkbUseCoreKbd, state.latched_mods, 0);
      XkbLatchGroup(display_, XkbUseCoreKbd, 0);
    }
    person_mods_ = false;
  }

  // With `display_mutex_` held. Presses again the keys of `released_` that a keyboard of the
  // person's still holds (the person may have let go meanwhile). A key the person lets go of
  // between the look and the press is let go on our device too, once the press has been taken.
  void press_again_held() {
    if (released_.empty()) return;
    std::vector<KeyCode> pressed;
    for (KeyCode code : held_on_persons_keyboards(released_)) {
      key_event(code, true);
      repressed_.insert(code);
      pressed.push_back(code);
    }
    released_.clear();
    if (pressed.empty()) return;
    XSync(display_, False);
    const std::vector<KeyCode> still = held_on_persons_keyboards(pressed);
    for (KeyCode code : pressed) {
      if (std::find(still.begin(), still.end(), code) != still.end()) continue;
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      repressed_.erase(code);
    }
  }

  // With `display_mutex_` held. Those of `codes` that a keyboard device other than the XTest
  // ones holds down.
  std::vector<KeyCode> held_on_persons_keyboards(const std::vector<KeyCode>& codes) {
    std::vector<KeyCode> held;
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    for (int i = 0; devices && i < count; ++i) {
      const XDeviceInfo& info = devices[i];
      if (info.use != IsXExtensionKeyboard || !info.name ||
          std::string_view(info.name).find("XTEST") != std::string_view::npos) {
        continue;
      }
      XDevice* device = XOpenDevice(display_, info.id);
      if (!device) continue;
      if (XDeviceState* state = XQueryDeviceState(display_, device)) {
        auto* c = state->data;
        for (int k = 0; k < state->num_classes; ++k) {
          if (c->c_class == KeyClass) {
            const auto* key = reinterpret_cast<const XKeyState*>(c);
            for (KeyCode code : codes) {
              if ((key->keys[code / 8] & (1 << (code % 8))) &&
                  std::find(held.begin(), held.end(), code) == held.end()) {
                held.push_back(code);
              }
            }
          }
          c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
        }
        XFreeDeviceState(state);
      }
      XCloseDevice(display_, device);
    }
    if (devices) XFreeDeviceList(devices);
    take_error(display_);
    return held;
  }

  // Before spare keycodes are bound again: an Xlib client looks a key up when it handles it,
  // in the keymap it has then, and takes in the change's notice (to fetch the new keymap at its
  // next lookup) as soon as it reads its connection again, however many keys it still holds.
  // No round trip of ours can tell when that is, and a terminal cannot be asked; so the process
  // that owns the focus window is watched. Once it is not stopped and has read every byte the
  // server holds for it, it is sent a client message of no meaning (which no client can
  // decline): a client handles its events in order, so once it has read that too and waits for
  // input without running between two looks, the keys before it are handled.
  // One that never waits gets a second once it has read all. A process that cannot be seen
  // (another host, another user, no X connection in sight) or is our own gets the settle after
  // `last_key` alone.
  // A client of an input method over XIM hands each key to the method's server and looks it up
  // only when the server sends it back, after the server has asked its own daemon: the servers
  // and the processes at the other ends of their sockets are watched as well, until all of them
  // sleep with nothing queued and none ran between two looks. False when that cannot be known
  // (a server that cannot be seen, or one still busy at the limit): binding the keycodes again
  // could change what the keys type.
  // Bounded, and ends early when `keep_going` says so.
  bool wait_until_target_has_read(Steady::time_point last_key,
                                  const std::function<bool()>& keep_going) {
    std::uint32_t pid = 0;
    Window focus = 0;
    std::optional<std::vector<std::uint32_t>> chain;
    {
      std::lock_guard<std::mutex> hold(display_mutex_);
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      // The server's word, not the window's: a window's own pid may name any process.
      if (focus != None && focus != PointerRoot) pid = x11_client_pid(display_, focus);
      chain = input_method_servers();
    }
    if (!chain) return false;
    // Read from /proc without the display: pointer reads go on meanwhile.
    const auto own = static_cast<std::uint32_t>(getpid());
    for (std::size_t i = 0, servers = chain->size(); i < servers; ++i) {
      for (std::uint32_t peer : unix_socket_peers((*chain)[i])) {
        if (peer != own && std::find(chain->begin(), chain->end(), peer) == chain->end()) {
          chain->push_back(peer);
        }
      }
    }
    if (pid == 0 || pid == static_cast<std::uint32_t>(getpid())) {
      sleep_until(last_key + kKeymapSettle);
      return chain->empty() || chain_settles(*chain, keep_going);
    }
    const auto until = Steady::now() + kReadLimit;
    bool woken = false;
    // Since when it has read every byte queued for it; max while it has not.
    Steady::time_point all_read = Steady::time_point::max();
    std::uint64_t last_ran_ns = ~std::uint64_t{0};
    std::vector<std::uint64_t> chain_ran(chain->size(), ~std::uint64_t{0});
    bool chain_was_quiet = chain->empty();
    while (Steady::now() < until && (!keep_going || keep_going())) {
      {
        // The server passes on what it still holds for a client that has drained its
        // connection when it next writes out, as it does for this round trip's answer.
        std::lock_guard<std::mutex> hold(display_mutex_);
        XSync(display_, False);
      }
      const auto backlog = x11_client_backlog(pid);
      if (!backlog) {
        sleep_until(last_key + kKeymapSettle);
        return chain->empty() || chain_settles(*chain, keep_going);
      }
      const auto now = Steady::now();
      const auto chain_quiet = chain_idle(*chain, chain_ran);
      if (!chain_quiet) return false;
      chain_was_quiet = *chain_quiet;
      if (backlog->stopped || backlog->unread > 0) {
        all_read = Steady::time_point::max();
        std::this_thread::sleep_for(kReadPoll);
        continue;
      }
      if (!woken) {
        std::lock_guard<std::mutex> hold(display_mutex_);
        wake(focus);
        woken = true;
        continue;
      }
      if (all_read == Steady::time_point::max()) all_read = now;
      const bool idle =
          backlog->waiting_for_input && backlog->ran_ns == last_ran_ns && *chain_quiet;
      last_ran_ns = backlog->ran_ns;
      // A target that never waits is given up on; an input method that stays busy is not.
      if (idle || (now - all_read >= kHandleLimit && *chain_quiet)) return true;
      std::this_thread::sleep_for(kReadPoll);
    }
    // At the limit only a busy input method stops the send; a stopped send needs no answer.
    return chain_was_quiet || (keep_going && !keep_going());
  }

  // With `display_mutex_` held. The processes of the input-method servers that clients may
  // hand their keys to over XIM (the owners of the servers listed on the root window); none
  // when a server's process cannot be seen (another host's, another user's).
  std::optional<std::vector<std::uint32_t>> input_method_servers() {
    std::vector<std::uint32_t> out;
    const Atom servers = XInternAtom(display_, "XIM_SERVERS", True);
    if (servers == None) return out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), servers, 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) != Success) {
      take_error(display_);
      return out;
    }
    std::vector<Atom> listed;
    if (data && format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      listed.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    for (Atom server : listed) {
      // A server that has gone leaves its name listed and no owner.
      const Window owner = XGetSelectionOwner(display_, server);
      if (owner == None) continue;
      const std::uint32_t pid = x11_client_pid(display_, owner);
      if (pid == 0 || !process_activity(pid)) return std::nullopt;
      if (std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
    }
    take_error(display_);
    return out;
  }

  // Whether every process of `chain` sleeps with nothing queued and has not run since the last
  // look (`ran` holds each one's time then); none when one cannot be seen any more.
  static std::optional<bool> chain_idle(const std::vector<std::uint32_t>& chain,
                                        std::vector<std::uint64_t>& ran) {
    bool idle = true;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const auto activity = process_activity(chain[i]);
      if (!activity) return std::nullopt;
      idle = idle && !activity->stopped && activity->asleep && activity->unread == 0 &&
             activity->ran_ns == ran[i];
      ran[i] = activity->ran_ns;
    }
    return idle;
  }

  // Waits until `chain_idle` holds; false when it does not within the limit.
  static bool chain_settles(const std::vector<std::uint32_t>& chain,
                            const std::function<bool()>& keep_going) {
    std::vector<std::uint64_t> ran(chain.size(), ~std::uint64_t{0});
    const auto until = Steady::now() + kReadLimit;
    while (Steady::now() < until && (!keep_going || keep_going())) {
      const auto idle = chain_idle(chain, ran);
      if (!idle) return false;
      if (*idle) return true;
      std::this_thread::sleep_for(kReadPoll);
    }
    return false;
  }

  // With `display_mutex_` held. Sends `window` a client message that asks nothing.
  void wake(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "TYPING_CAUGHT_UP", False);
    event.xclient.format = 32;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
    take_error(display_);
  }

  // The keymap as XKB has it: types, every key's groups and levels, the modifiers each level's
  // SetMods action sets. A keymap notice after this read asks for a new plan.
  KeyboardMap read_keyboard_map() {
    KeyboardMap out;
    map_serial_ = NextRequest(display_);
    keymap_changed_ = false;
    XkbDescPtr xkb = XkbGetMap(
        display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask,
        XkbUseCoreKbd);
    if (!xkb) return out;
    if (!xkb->map) {
      XkbFreeKeyboard(xkb, 0, True);
      return out;
    }
    out.types = read_types(xkb);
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
      key.modmap = xkb->map->modmap ? xkb->map->modmap[code] : 0u;
      const bool actions = xkb->server && XkbKeyHasActions(xkb, code);
      for (int g = 0; g < XkbKeyNumGroups(xkb, code); ++g) {
        KeyGroupLevels levels;
        levels.type = XkbKeyKeyTypeIndex(xkb, code, g);
        for (int level = 0; level < XkbKeyGroupWidth(xkb, code, g); ++level) {
          levels.syms.push_back(XkbKeySymEntry(xkb, code, level, g));
          unsigned sets = 0, latches = 0;
          if (actions) {
            const XkbAction* a = XkbKeyActionEntry(xkb, code, level, g);
            if (a && (a->type == XkbSA_SetMods || a->type == XkbSA_LatchMods)) {
              const unsigned mods =
                  (a->mods.flags & XkbSA_UseModMapMods) ? key.modmap : a->mods.mask;
              (a->type == XkbSA_SetMods ? sets : latches) = mods;
            }
          }
          levels.sets_mods.push_back(sets);
          levels.latches_mods.push_back(latches);
        }
        key.groups.push_back(std::move(levels));
      }
      out.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    lock_mods_ = lock_modifiers(out);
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
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
      stray_mods_ = 0;
      stray_locked_ = false;
      return {};
    }
    state_ = {state.group, state.mods};
    held_mods_ = state.base_mods | state.latched_mods;
    stray_mods_ = state.mods & ~lock_mods_;
    stray_locked_ = (state.locked_mods & ~lock_mods_) != 0;
    return state_;
  }

  // Takes in the queued events: group and lock changes since the last read, a modifier key
  // pressed (the person's, or one of ours not yet taken in), a keymap loaded.
  void take_events() {
    if (xkb_event_ < 0) return;
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != xkb_event_) continue;
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
      switch (xkb->any.xkb_type) {
        case XkbStateNotify:
          // Events queued before the last read are older than what it read.
          if (event.xany.serial >= read_serial_) {
            state_ = {xkb->state.group, held_mods_ | xkb->state.locked_mods};
            person_mods_ = (xkb->state.mods & ~lock_mods_) != 0;
          }
          break;
        case XkbMapNotify:
        case XkbNewKeyboardNotify:
          if (event.xany.serial >= map_serial_) keymap_changed_ = true;
          break;
      }
    }
  }

  // The state of now from the last read and the changes since: the modifiers held at the read
  // stay (between strokes no key of ours is down, and the person's were let go).
  KeyboardState current_state() {
    if (xkb_event_ < 0) return read_state();
    take_events();
    return state_;
  }

  // With `display_mutex_` held. Keeps the spare keycodes a send ends with bound for a while and
  // has the clearing thread (started on first use) clear them unless a send takes them first.
  void hold_spare(SpareKeys&& bound, Steady::time_point last_key) {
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

  static bool carries_only(const KeyboardMap& map, KeyCode code, const std::vector<KeySym>& syms) {
    for (const KeyLevels& key : map.keys) {
      if (key.code != code) continue;
      bool any = false;
      for (const KeyGroupLevels& group : key.groups) {
        for (KeySym s : group.syms) {
          if (std::find(syms.begin(), syms.end(), s) == syms.end()) return false;
          any = true;
        }
      }
      return any;
    }
    return false;
  }

  // Whether a named key may have `ks` (ASCII, the keypad's and function keys' range): a named
  // key is pressed with the modifiers and locks as they are, so on a keycode shared with a
  // second character it could type that one instead.
  static bool named_key_may_press(KeySym ks) { return ks < 0xa0 || (ks >= 0xff00 && ks <= 0xffff); }

  // Puts the character `ks` beside the one on `open` (cleared either way) when both can be
  // typed from that keycode in `state`, neither of them one a named key may press.
  static bool join(const KeyboardMap& map, const KeyboardState& state, SpareKeys& keys,
                   KeyCode& open, const KeyStroke& s, KeySym ks) {
    const KeyCode code = std::exchange(open, 0);
    if (!code || !s.text || named_key_may_press(ks)) return false;
    std::vector<KeySym>& syms = keys[code];
    if (syms.size() != 1 || named_key_may_press(syms.front()) ||
        !spare_pair_typeable(map, state, code, syms.front(), ks)) {
      return false;
    }
    syms.push_back(ks);
    return true;
  }

  // Whether the keymap types the stroke: a character in some group, a named key on some key.
  static bool on_keymap(const KeyboardMap& map, const KeyboardState& state, const KeyStroke& s,
                        KeySym ks) {
    if (s.text) return choose_in_any_group(map, state, typed_char(s.text)).has_value();
    return key_of_keysym(map, ks) != 0;
  }

  // One keymap change that takes the keysyms of `before` off their spare keycodes and puts those
  // of `after` on theirs. On, a key gets the type of `spare_key_type` (Shift and Lock consumed,
  // so neither a held Shift nor Caps Lock recases what it types, whatever the person's xkb
  // options do to the layout's types; a client that has not asked for the XKB map notices learns
  // of new types only with a new keyboard, so the type is one of the keymap's) and its keysyms
  // as `spare_key_levels` lays them out; off, a key gets one level of NoSymbol (zero groups is
  // not applied by the server). Under a server grab the keymap read for it is the server's own,
  // and only the spare keycodes change (the keys between them are written back as read), so a
  // layout loaded just before loses nothing.
  void change_spare(const SpareKeys& before, const SpareKeys& after) {
    XGrabServer(display_);
    struct Ungrab {
      Display* display;
      ~Ungrab() {
        XUngrabServer(display);
        XFlush(display);
      }
    } ungrab{display_};
    // With the key actions: changing a key's width resizes its actions too, and without them
    // Xlib writes through a null pointer.
    struct FreeKeyboard {
      void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
    };
    std::unique_ptr<XkbDescRec, FreeKeyboard> xkb(XkbGetMap(
        display_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd));
    if (!xkb || !xkb->map || !xkb->server) return;
    // A keycode of `before` that a keymap loaded since has given other keysyms is left alone.
    SpareKeys keys;  // no keysyms: cleared
    for (const auto& [code, ours] : before) {
      if (code < xkb->min_key_code || code > xkb->max_key_code) continue;
      const int count = XkbKeyNumSyms(xkb.get(), code);
      const KeySym* syms = XkbKeySymsPtr(xkb.get(), code);
      if (count > 0 && std::all_of(syms, syms + count, [&](KeySym s) {
            return std::find(ours.begin(), ours.end(), s) != ours.end();
          })) {
        keys[code] = {};
      }
    }
    for (const auto& [code, ours] : after) {
      if (code >= xkb->min_key_code && code <= xkb->max_key_code) keys[code] = ours;
    }
    if (keys.empty()) return;
    KeyboardMap types;
    types.types = read_types(xkb.get());
    int spare_type = spare_key_type(types);
    if (spare_type < 0) spare_type = XkbAlphabeticIndex;
    for (const auto& [code, ours] : keys) {
      XkbMapChangesRec unused{};
      std::vector<unsigned long> levels{NoSymbol};
      int types_of_key[1] = {XkbOneLevelIndex};
      if (!ours.empty() && static_cast<std::size_t>(spare_type) < types.types.size()) {
        levels = spare_key_levels(types.types[static_cast<std::size_t>(spare_type)], ours);
        types_of_key[0] = spare_type;
      }
      const int width = static_cast<int>(levels.size());
      XkbChangeTypesOfKey(xkb.get(), code, 1, XkbGroup1Mask, types_of_key, &unused);
      if (KeySym* syms = XkbResizeKeySyms(xkb.get(), code, width)) {
        std::copy(levels.begin(), levels.end(), syms);
      }
    }
    // One write for the whole span, the keys between the spare ones written as the server has
    // them under the grab: a write per run of adjacent keycodes would send every client a
    // keymap notice each (window managers grab their keys again on every one). The key's types
    // go with its keysyms.
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = keys.begin()->first;
    changes.num_key_syms = static_cast<unsigned char>(keys.rbegin()->first - keys.begin()->first + 1);
    XkbChangeMap(display_, xkb.get(), &changes);
    had_error(display_);
  }

  // The keymap's types as XKB has them.
  static std::vector<KeyType> read_types(XkbDescPtr xkb) {
    std::vector<KeyType> out;
    for (int t = 0; t < xkb->map->num_types; ++t) {
      const XkbKeyTypeRec& type = xkb->map->types[t];
      KeyType model{type.mods.mask, {}, type.num_levels};
      for (int e = 0; e < type.map_count; ++e) {
        model.entries.push_back({type.map[e].mods.mask, type.map[e].level,
                                 type.preserve ? type.preserve[e].mask : 0u,
                                 type.map[e].active != 0});
      }
      out.push_back(std::move(model));
    }
    return out;
  }

  void key_event(KeyCode code, bool press) {
    injected_input_ledger().note(code, press);
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XFlush(display_);
  }

  // Under slow keys a press counts only once the server's own timer has accepted it (a busy
  // server runs it late), and a next press before that would cancel it: waits until the key
  // reads as down, at most kSlowAcceptLimit. Lets go of `hold` meanwhile.
  void wait_until_accepted(std::unique_lock<std::mutex>& hold, KeyCode code) {
    const auto until = Steady::now() + kSlowAcceptLimit;
    for (;;) {
      char keys[32] = {};
      XQueryKeymap(display_, keys);
      if ((keys[code / 8] & (1 << (code % 8))) || Steady::now() >= until) return;
      hold.unlock();
      std::this_thread::sleep_for(Millis(10));
      hold.lock();
    }
  }

  // Presses or releases a key within the controls: a press waits out the bounce delay since
  // the key's last release, and is held past the slow-keys delay. Lets go of `hold` meanwhile.
  void control_key(std::unique_lock<std::mutex>& hold, KeyCode code, bool press) {
    if (press && controls_.bounce.count() > 0) {
      auto last = released_at_.find(code);
      if (last != released_at_.end()) {
        const auto until = last->second + controls_.bounce + kControlsMargin;
        hold.unlock();
        sleep_until(until);
        hold.lock();
      }
    }
    key_event(code, press);
    if (press) {
      our_down_.insert(code);
    } else {
      our_down_.erase(code);
    }
    if (press && controls_.slow.count() > 0) {
      XSync(display_, False);
      hold.unlock();
      std::this_thread::sleep_for(controls_.slow + kControlsMargin);
      hold.lock();
      wait_until_accepted(hold, code);
    }
    if (!press && controls_.bounce.count() > 0) {
      XSync(display_, False);
      released_at_[code] = Steady::now();
    }
  }

  // Sends one stroke: a named key as its physical key (modifiers as held; latched instead
  // under sticky keys), a character on the key and level that type it in the keyboard state of
  // now (in another group under a group latch), with the modifiers that level needs. kPlanAgain
  // when the stroke needs a new plan: the keymap changed, or the character has no key now;
  // kModifierHeld, with nothing sent, when a modifier the person pressed since stays set.
  enum class Sent { kSent, kPlanAgain, kModifierHeld };
  Sent stroke(const KeyStroke& s, const KeyboardMap& map) {
    const KeySym ks = keysym_of_stroke(s);
    if (ks == NoSymbol) return Sent::kSent;
    std::unique_lock<std::mutex> hold(display_mutex_);
    KeyboardState now = current_state();
    if (keymap_changed_) return Sent::kPlanAgain;
    if (!s.text) {
      const KeyCode code = key_of_keysym(map, ks);
      if (!code) return Sent::kSent;
      if (controls_.sticky) {
        const std::uint8_t c = code;
        if (const unsigned mods = modifiers_set_by(map, now, {c})) {
          if (s.down) XkbLatchModifiers(display_, XkbUseCoreKbd, mods, mods);
          XFlush(display_);
          return Sent::kSent;
        }
      }
      control_key(hold, code, s.down);
      if (!s.down) last_used_[code] = Steady::now();
      return Sent::kSent;
    }
    // A modifier the person pressed since would go on the character.
    if (person_mods_ && our_down_.empty()) {
      XSync(display_, False);
      take_events();
      if (person_mods_) {
        release_persons_modifiers(map);
        now = read_state();
        if (stray_mods_) return Sent::kModifierHeld;
      }
    }
    auto chosen = choose_in_any_group(map, now, typed_char(s.text));
    if (!chosen) return Sent::kPlanAgain;
    const KeyChoice& choice = chosen->choice;
    if (chosen->group != now.group) {
      XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(chosen->group - now.group));
    }
    const bool latch_mods = controls_.sticky && !choice.modifier_keys.empty();
    if (latch_mods) {
      const unsigned mods = modifiers_set_by(map, {chosen->group, now.mods}, choice.modifier_keys);
      XkbLatchModifiers(display_, XkbUseCoreKbd, mods, mods);
    } else {
      for (KeyCode code : choice.modifier_keys) control_key(hold, code, true);
    }
    control_key(hold, choice.code, true);
    control_key(hold, choice.code, false);
    if (!latch_mods) {
      for (auto it = choice.modifier_keys.rbegin(); it != choice.modifier_keys.rend(); ++it) {
        control_key(hold, *it, false);
      }
    }
    last_used_[choice.code] = Steady::now();
    return Sent::kSent;
  }

  std::mutex send_mutex_;
  std::mutex display_mutex_;
  SpareKeys held_;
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
  // Of the last keymap read: the modifiers of the lock keys (Lock, Num Lock's row).
  unsigned lock_mods_ = LockMask;
  // At the last read: the modifiers set but the locks' (by a key held down, a latch, a lock),
  // and whether one of them is locked.
  unsigned stray_mods_ = 0;
  bool stray_locked_ = false;
  unsigned long read_serial_ = 0;
  unsigned long map_serial_ = 0;
  bool keymap_changed_ = false;
  bool person_mods_ = false;
  Window focus_seen_ = 0;
  Window focus_top_ = 0;
  // Per send: its controls, the keys it holds down, the person's modifier keys it let go, when
  // each key was last released (bounce keys) and last typed a key (spare keycodes).
  TypingControls controls_;
  std::set<KeyCode> our_down_;
  std::vector<KeyCode> released_;
  // The person's latches, taken off for the send.
  unsigned latched_mods_ = 0;
  int latched_group_ = 0;
  // The person's keys pressed again on our device, across sends.
  std::set<KeyCode> repressed_;
  std::map<KeyCode, Steady::time_point> released_at_;
  std::map<KeyCode, Steady::time_point> last_used_;
};

}  // namespace

std::unique_ptr<Input> make_x11_input(std::string display_name) {
  return std::make_unique<X11Input>(std::move(display_name));
}

}  // namespace velq::platform
