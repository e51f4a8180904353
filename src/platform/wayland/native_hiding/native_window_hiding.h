// Hiding a Wayland compositor's own (native) windows so that a later run still shows them: the
// compositor keeps no mark of ours on them, so the windows hidden are kept in a record, named by
// ids that outlive our process and by the compositor's instance (a record of an earlier login is
// never applied to a new one's windows). XWayland's windows go to the X11 hiding. No OS headers
// here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_hiding.h"

namespace velq::platform {

// The record's name in the folder of the records that give the desktop back after a crash.
inline constexpr const char* kHiddenWindowsRecord = "hidden-windows.json";

// The compositor's side. Thread: any one at a time (the hiding serialises its calls).
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // Whether the id names a native window (else XWayland's, for the X11 hiding).
  virtual bool is_native(WindowId window) = 0;
  // The compositor's id of the window, the same for as long as the compositor runs; none when
  // the window is unknown.
  virtual std::optional<std::string> lasting_id(WindowId window) = 0;
  // The window of a lasting id in this process; 0 when the text is not one.
  virtual WindowId window_of(const std::string& lasting_id) = 0;
  // Names the compositor's running instance; none when that cannot be told.
  virtual std::optional<std::string> instance() = 0;
  // Off the screen and out of the taskbar; false when that was refused or the window is gone.
  virtual bool hide(WindowId window) = 0;
  virtual void show(WindowId window) = 0;  // a gone window is ignored
  virtual bool is_window(WindowId window) = 0;
  virtual std::uint32_t owner_pid(WindowId window) = 0;
  virtual bool is_dialog(WindowId window) = 0;
};

// What the record holds: the compositor's instance and the lasting ids of the hidden windows.
struct HiddenWindowsRecord {
  std::string compositor;
  std::vector<std::string> windows;
  bool operator==(const HiddenWindowsRecord&) const = default;
};

// Thread: any. The record as its file holds it, and back; none for a file that is not one.
std::string hidden_windows_text(const HiddenWindowsRecord& record);
std::optional<HiddenWindowsRecord> parse_hidden_windows(std::string_view text);

// Thread: any. Names the instance of the process `pid` that owns the session bus name `name`
// (this boot, that pid, its start time); none when the name has no owner or /proc cannot tell.
std::optional<std::string> bus_name_owner_instance(const char* name);

// The hiding over `native` and `x11`, recording in the file `record` (written whole through a
// temporary file; a damaged one is read as empty). show_marked() also shows the windows the
// record names when it was written by this compositor instance, then clears it; a run that
// cannot tell the instance leaves the record as it is.
std::unique_ptr<WindowHiding> make_native_window_hiding(std::unique_ptr<NativeWindows> native,
                                                        std::unique_ptr<WindowHiding> x11,
                                                        std::filesystem::path record);

}  // namespace velq::platform
