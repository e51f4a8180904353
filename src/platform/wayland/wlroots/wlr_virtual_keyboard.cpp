// One connection and one virtual keyboard of the input's own. A send uploads a keymap that
// holds exactly the keysyms it types (only when that differs from the last one), then presses
// and releases keys on it. The compositor does not derive modifiers from a virtual keyboard's
// keys, so the modifier state is sent along with each modifier key.
#include "platform/wayland/wlroots/wlr_virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wayland/wlroots/wlr_keymap.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace velq::platform {
namespace {

constexpr std::uint32_t kXkbV1Format = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t kEvdevOffset = 8;  // XKB keycodes are evdev codes + 8

struct Modifier {
  VirtualKey key;
  std::uint32_t keycode;
  std::uint32_t mask;
};
constexpr Modifier kModifiers[] = {{16, kWlrShiftKey, kWlrShiftMask},
                                   {17, kWlrControlKey, kWlrControlMask},
                                   {18, kWlrAltKey, kWlrAltMask},
                                   {91, kWlrSuperKey, kWlrSuperMask}};

const Modifier* modifier_of(VirtualKey key) {
  for (const Modifier& m : kModifiers) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

class WlrInput final : public Input {
 public:
  explicit WlrInput(std::unique_ptr<WindowList> windows) : windows_(std::move(windows)) {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    if (!manager_ || !seat_) return;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    // The seat gains its keyboard with the first event, which is lost: tap the spare key first.
    if (!upload({})) return;
    tap_spare();
    ready_ = wl_display_roundtrip(display_) >= 0;
  }

  ~WlrInput() override {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  bool ready() const { return ready_; }

  std::optional<std::string> send(std::span<const KeyStroke> strokes,
                                  const std::function<void(const KeyStroke&)>& after_each,
                                  const std::function<bool()>& keep_going) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // The keysyms of this send, each on a key of its own.
    std::vector<std::uint32_t> keysyms;
    for (const KeyStroke& s : strokes) {
      auto keysym = s.text ? wlr_keysym_of_char(s.text) : wlr_keysym_of_key(s.key);
      if (keysym && std::find(keysyms.begin(), keysyms.end(), *keysym) == keysyms.end()) {
        keysyms.push_back(*keysym);
      }
    }
    if (keysyms != keysyms_ && !upload(keysyms))
      return std::string("The keymap could not be given to the compositor.");
    auto keycode_of = [&](std::uint32_t keysym) {
      auto it = std::find(keysyms_.begin(), keysyms_.end(), keysym);
      return kWlrFirstSymbolKey + static_cast<std::uint32_t>(it - keysyms_.begin());
    };
    for (const KeyStroke& s : strokes) {
      if (keep_going && !keep_going()) break;
      if (s.text) {
        if (auto keysym = wlr_keysym_of_char(s.text)) {
          key(keycode_of(*keysym), true);
          key(keycode_of(*keysym), false);
        }
      } else if (const Modifier* m = modifier_of(s.key)) {
        key(m->keycode, s.down);
        mods_ = s.down ? mods_ | m->mask : mods_ & ~m->mask;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, mods_, 0, 0, 0);
      } else if (auto keysym = wlr_keysym_of_key(s.key)) {
        key(keycode_of(*keysym), s.down);
      }
      wl_display_flush(display_);
      after_each(s);
    }
    // Modifiers the strokes left down are let go of.
    for (const Modifier& m : kModifiers) {
      if (mods_ & m.mask) key(m.keycode, false);
    }
    if (mods_) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    mods_ = 0;
    wl_display_roundtrip(display_);
    return std::nullopt;
  }

  std::uint64_t focused_window() override { return windows_->foreground(); }
  std::optional<PointerPoint> pointer_position() override { return std::nullopt; }
  bool move_pointer(int, int) override { return false; }
  void pointer_button(int, bool) override {}
  // Other keyboards' keys cannot be read here.
  bool modifier_held() override { return false; }

  void tap_unbound_key() override {
    std::lock_guard<std::mutex> hold(mutex_);
    tap_spare();
    wl_display_roundtrip(display_);
  }

 private:
  bool upload(const std::vector<std::uint32_t>& keysyms) {
    const std::string text = wlr_keymap_text(keysyms);
    int fd = memfd_create("velq-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
    if (ok) {
      zwp_virtual_keyboard_v1_keymap(keyboard_, kXkbV1Format, fd,
                                     static_cast<std::uint32_t>(text.size() + 1));
    }
    close(fd);
    if (!ok || wl_display_roundtrip(display_) < 0) return false;
    keysyms_ = keysyms;
    return true;
  }

  void tap_spare() {
    const auto spare = kWlrFirstSymbolKey + static_cast<std::uint32_t>(keysyms_.size());
    key(spare, true);
    key(spare, false);
  }

  void key(std::uint32_t keycode, bool down) {
    injected_input_ledger().note(keycode, down);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(now.count()),
                                keycode - kEvdevOffset, down ? 1 : 0);
  }

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t) {
    auto* self = static_cast<WlrInput*>(data);
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
        !self->manager_) {
      self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

  std::unique_ptr<WindowList> windows_;
  std::mutex mutex_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::vector<std::uint32_t> keysyms_;  // the uploaded keymap's
  std::uint32_t mods_ = 0;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Input> make_wlr_input(std::unique_ptr<WindowList> windows) {
  auto input = std::make_unique<WlrInput>(std::move(windows));
  if (!input->ready()) return nullptr;
  return input;
}

}  // namespace velq::platform
