// Keys and pointer through KWin's org_kde_kwin_fake_input, which KWin offers to a program whose
// executable a desktop entry names with that interface. Characters are looked up in the
// session's keymap (the one KWin sends every keyboard of the seat).
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/utf8.h"
#include "fake-input-client-protocol.h"
#include "platform/wayland/kde/kde_keys.h"
#include "platform/wayland/kde/kde_windows.h"

namespace velq::platform {
namespace {

constexpr std::string_view kNoFakeInput =
    "Keys cannot be sent: KWin does not offer its fake input to this program (no desktop entry "
    "names the interface for this executable).";

constexpr std::uint32_t kKeyLeftShift = 42;
constexpr std::uint32_t kKeyRightAlt = 100;  // AltGr: the third level in most layouts
constexpr std::uint32_t kKeyEnter = 28;
constexpr std::uint32_t kXkbOffset = 8;  // xkb key codes are the input codes + 8
// Control, Shift, Alt and Meta, left and right (AltGr is the right Alt).
constexpr std::uint32_t kModifierKeys[] = {29, 97, 42, 54, 56, kKeyRightAlt, 125, 126};

// A key of the keymap that gives a keysym, with the modifier keys its level needs.
struct KeyPlace {
  std::uint32_t input = 0;
  bool shift = false;
  bool level3 = false;
};

class KdeInput final : public Input {
 public:
  explicit KdeInput(std::shared_ptr<KwinBus> bus) : bus_(std::move(bus)) {}
  ~KdeInput() override { disconnect(); }

  std::optional<std::string> send(std::span<const KeyStroke> strokes,
                                  const std::function<void(const KeyStroke&)>& after_each,
                                  const std::function<bool()>& keep_going) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ready()) return std::string(kNoFakeInput);
    wl_display_roundtrip(display_);  // a keymap the session changed to
    // KWin types with the session's keymap, which has no spare keys of ours: a text with a
    // character no key gives is refused whole rather than typed with gaps.
    for (const KeyStroke& stroke : strokes) {
      if (stroke.text == 0 || stroke.text == U'\r' || stroke.text == U'\n') continue;
      if (keymap_ && find(xkb_utf32_to_keysym(stroke.text))) continue;
      std::string character;
      append_utf8(character, stroke.text);
      return "Nothing was typed: the session's keyboard layout has no key for \"" + character +
             "\".";
    }
    // KWin reads no client the keys held down, and a modifier held on any keyboard of the seat
    // changes what these keys do: every modifier key is let go of first (the person presses
    // theirs again to use it).
    for (const std::uint32_t modifier : kModifierKeys) key(modifier, false);
    for (const KeyStroke& stroke : strokes) {
      if (keep_going && !keep_going()) break;
      if (stroke.text != 0) {
        type_character(stroke.text);
      } else if (auto input = key_for(stroke.key)) {
        key(*input, stroke.down);
      }
      wl_display_roundtrip(display_);
      if (after_each) after_each(stroke);
    }
    return std::nullopt;
  }

  std::uint64_t focused_window() override {
    if (!bus_) return 0;
    auto answer = bus_->run_script(
        kwin_window_script("var a = velqActive();\n"
                           "reply(a ? {u: a.internalId.toString(), x: a.windowId || 0} : null);"));
    return answer ? kwin_record_window(*answer) : 0;
  }

  std::optional<PointerPoint> pointer_position() override {
    if (!bus_) return std::nullopt;
    auto answer = bus_->run_script("var p = workspace.cursorPos;\nreply([p.x, p.y]);");
    if (!answer || !answer->is_array() || answer->size() != 2 || !(*answer)[0].is_number() ||
        !(*answer)[1].is_number()) {
      return std::nullopt;
    }
    return PointerPoint{(*answer)[0].get<int>(), (*answer)[1].get<int>()};
  }

  bool move_pointer(int x, int y) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ready() || version_ < 3) return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    wl_display_roundtrip(display_);
    return true;
  }

  void pointer_button(int button, bool down) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ready()) return;
    if (button == 4 || button == 5) {
      // One notch of the vertical axis, on the press.
      if (down) org_kde_kwin_fake_input_axis(fake_, 0, wl_fixed_from_int(button == 4 ? -15 : 15));
    } else {
      static constexpr std::uint32_t kButtons[] = {0x110, 0x112,
                                                   0x111};  // BTN_LEFT, _MIDDLE, _RIGHT
      if (button < 1 || button > 3) return;
      org_kde_kwin_fake_input_button(fake_, kButtons[button - 1], down ? 1 : 0);
    }
    wl_display_roundtrip(display_);
  }

  // KWin tells a client the keys held down only while one of its surfaces has the focus; send()
  // lets go of every modifier key instead.
  bool modifier_held() override { return false; }
  void tap_unbound_key() override {}

 private:
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<KdeInput*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !self->fake_) {
      self->version_ = std::min<std::uint32_t>(version, 4);
      self->fake_ = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, self->version_));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void global_remove(void*, wl_registry*, std::uint32_t) {}

  static void keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    auto* self = static_cast<KdeInput*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        // The text ends in a NUL byte within `size`.
        xkb_keymap* next = xkb_keymap_new_from_buffer(
            self->xkb_, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        munmap(map, size);
        if (next) {
          if (self->keymap_) xkb_keymap_unref(self->keymap_);
          self->keymap_ = next;
        }
      }
    }
    close(fd);
  }

  // Connects on first use; a refused connection is dropped and tried again at the next call
  // (KWin reads a desktop entry written just now a moment later).
  bool ready() {
    if (display_ && fake_ && version_ >= 4) return true;
    disconnect();
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {global, global_remove};
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    if (seat_) {
      keyboard_ = wl_seat_get_keyboard(seat_);
      static const wl_keyboard_listener keys = {
          keymap,
          [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
          [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
          [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
          [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
             std::uint32_t) {},
          nullptr};
      wl_keyboard_add_listener(keyboard_, &keys, this);
    }
    if (fake_) {
      org_kde_kwin_fake_input_authenticate(fake_, "Velquor Ziduviz",
                                           "Type dictated text and the agents' keys");
    }
    wl_display_roundtrip(display_);
    if (fake_ && version_ >= 4) return true;
    if (!said_) std::fprintf(stderr, "kwin: %s\n", std::string(kNoFakeInput).c_str());
    said_ = true;
    return false;
  }

  void disconnect() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (fake_) org_kde_kwin_fake_input_destroy(fake_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    keymap_ = nullptr;
    xkb_ = nullptr;
    keyboard_ = nullptr;
    seat_ = nullptr;
    fake_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
    version_ = 0;
  }

  void key(std::uint32_t input, bool down) {
    injected_input_ledger().note(input + kXkbOffset, down);
    org_kde_kwin_fake_input_keyboard_key(fake_, input, down ? 1 : 0);
  }

  // Letters and digits where the session's first layout has them, else on the US places.
  std::optional<std::uint32_t> key_for(VirtualKey virtual_key) {
    if (keymap_ && ((virtual_key >= 'A' && virtual_key <= 'Z') ||
                    (virtual_key >= '0' && virtual_key <= '9'))) {
      const xkb_keysym_t sym = virtual_key >= 'A' && virtual_key <= 'Z'
                                   ? XKB_KEY_a + (virtual_key - 'A')
                                   : XKB_KEY_0 + (virtual_key - '0');
      if (auto place = find(sym); place && !place->level3) return place->input;
    }
    return kde_input_key(virtual_key);
  }

  void type_character(char32_t c) {
    if (c == U'\r') return;
    if (c == U'\n') {
      key(kKeyEnter, true);
      key(kKeyEnter, false);
      return;
    }
    auto place = keymap_ ? find(xkb_utf32_to_keysym(c)) : std::nullopt;
    if (!place) return;  // send() refused such a text before typing any of it
    if (place->shift) key(kKeyLeftShift, true);
    if (place->level3) key(kKeyRightAlt, true);
    key(place->input, true);
    key(place->input, false);
    if (place->level3) key(kKeyRightAlt, false);
    if (place->shift) key(kKeyLeftShift, false);
  }

  // The first key of layout 0 whose level gives `sym` under Shift and the third-level shift
  // alone.
  std::optional<KeyPlace> find(xkb_keysym_t sym) {
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap_, "Mod5");
    std::optional<KeyPlace> best;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
         code <= xkb_keymap_max_keycode(keymap_) && code >= kXkbOffset; ++code) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, 0);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms) != 1 ||
            syms[0] != sym) {
          continue;
        }
        xkb_mod_mask_t masks[8];
        const std::size_t n = xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 8);
        for (std::size_t i = 0; i < n; ++i) {
          const xkb_mod_mask_t known = (shift != XKB_MOD_INVALID ? 1u << shift : 0) |
                                       (mod5 != XKB_MOD_INVALID ? 1u << mod5 : 0);
          if ((masks[i] & ~known) != 0) continue;
          KeyPlace place{code - kXkbOffset, shift != XKB_MOD_INVALID && (masks[i] & (1u << shift)),
                         mod5 != XKB_MOD_INVALID && (masks[i] & (1u << mod5))};
          // The plainest level wins: no modifier, then Shift, then the third level.
          const int cost = (place.shift ? 1 : 0) + (place.level3 ? 2 : 0);
          if (!best || cost < (best->shift ? 1 : 0) + (best->level3 ? 2 : 0)) best = place;
          if (cost == 0) return best;
        }
      }
    }
    return best;
  }

  std::shared_ptr<KwinBus> bus_;
  std::mutex mutex_;
  bool said_ = false;  // the refusal is told once
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* fake_ = nullptr;
  std::uint32_t version_ = 0;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

}  // namespace

std::unique_ptr<Input> make_kde_input(std::shared_ptr<KwinBus> bus) {
  return std::make_unique<KdeInput>(std::move(bus));
}

}  // namespace velq::platform
