// Our GNOME Shell extension's D-Bus service as the back ends see it: its replies parsed, the
// shortcuts' chords as the shell's accelerators, and a connection of its own to call it on.
// No OS headers here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "base/result.h"

namespace velq::platform::gnome {

inline constexpr std::string_view kExtensionUuid = "ziduviz@velquor.com";
inline constexpr std::string_view kBusName = "com.velquor.dictation.Shell";
inline constexpr std::string_view kObjectPath = "/com/velquor/dictation/Shell";
// What a tool answers while the shell has not loaded the extension (first login, or turned off).
inline constexpr std::string_view kNotLoaded =
    "Log out and in once to finish setting up Velquor Ziduviz on this desktop.";

// A native (Wayland) window's id in the window list: the shell's own id with this bit, so it
// never meets an X11 window id (29 bits at most).
inline constexpr std::uint64_t kNativeBit = std::uint64_t{1} << 48;
constexpr bool is_native(std::uint64_t id) { return (id & kNativeBit) != 0; }
constexpr std::uint64_t shell_id(std::uint64_t id) { return id & ~kNativeBit; }

struct ShellWindow {
  std::uint64_t id = 0;  // the shell's id (without kNativeBit)
  std::string title;
  std::string wm_class;
  std::string wm_class_instance;
  std::uint32_t pid = 0;
  Rect frame;
  Rect buffer;         // the surface with its shadows
  int workspace = -1;  // -1 on every workspace
  bool other_workspace = false;
  bool focus = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool normal = false;
  bool skip_taskbar = false;
  bool transient = false;
  bool decorated = false;
  bool closable = false;
  bool wayland = false;
  std::uint64_t xid = 0;  // an X11 window's id; 0 for a native one
  bool operator==(const ShellWindow&) const = default;
};

struct ShellPointer {
  int x = 0;
  int y = 0;
  std::uint32_t modifiers = 0;
  std::optional<ShellWindow> window;  // the top window under it
};

struct ShellWorkspaces {
  int count = 0;
  int current = 0;
  bool dynamic = false;
};

// The replies of Windows, Pointer and Workspaces; a clear error for a reply of another shape.
Result<std::vector<ShellWindow>> parse_windows(std::string_view json);
Result<ShellPointer> parse_pointer(std::string_view json);
Result<ShellWorkspaces> parse_workspaces(std::string_view json);

// A chord of Windows virtual-key codes as the shell's accelerator ("<Control><Alt>space"); none
// for a chord of modifiers alone, of two non-modifier keys, or of a key the shell cannot name.
std::optional<std::string> chord_accelerator(const std::vector<std::uint32_t>& chord);
// The virtual-key code of a keyval the recorder reports; none for a key without one.
std::optional<std::uint32_t> keyval_virtual_key(std::uint32_t keyval);
// The keyval that a virtual-key code stands for (the left one of a pair of modifiers); 0 when
// none.
std::uint32_t virtual_key_keyval(std::uint32_t code);

// One key event for Keys: a keyval (typed on whatever key holds it) or an evdev keycode.
struct ShellKey {
  bool keyval = false;
  std::uint32_t code = 0;
  bool pressed = false;
};

// A connection of its own to the session bus. Thread: any; calls are serialised inside.
class ShellService {
 public:
  virtual ~ShellService() = default;
  // Whether the shell has loaded the extension (its name has an owner now).
  virtual bool loaded() = 0;
  // A method whose answer is one text (Windows, Pointer, Workspaces); the error text else.
  virtual Result<std::string> text(const char* method) = 0;
  virtual bool window(std::uint64_t id, const char* action) = 0;
  virtual bool move_resize(std::uint64_t id, Rect frame) = 0;
  virtual bool switch_workspace(int index) = 0;
  // -1 when refused; `index` -1 makes a new last workspace for the window.
  virtual int move_to_workspace(std::uint64_t id, int index) = 0;
  virtual bool remove_workspace(int index) = 0;
  virtual Result<std::vector<std::uint8_t>> screenshot() = 0;
  virtual bool keys(const std::vector<ShellKey>& events) = 0;
  virtual bool pointer_move(int x, int y) = 0;
  // Button 1 (left), 2 (middle) or 3 (right) pressed or let go where the pointer is.
  virtual bool pointer_button(int button, bool pressed) = 0;
  // One wheel notch up (away from the person) or down.
  virtual bool pointer_scroll(bool up) = 0;
};

std::unique_ptr<ShellService> make_shell_service();

// The extension's windows, as the shell lists them (top first); none while it is not loaded.
std::optional<std::vector<ShellWindow>> shell_windows(ShellService& shell);

}  // namespace velq::platform::gnome
