// The desktop interfaces' back ends for the session this process runs in, picked once at start.
// The subsystems see only the interfaces.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/background.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/input.h"
#include "platform/keyboard_hook.h"
#include "platform/screen_capture.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"
#include "platform/window_list.h"

namespace velq::platform {

struct DesktopBackends {
  std::unique_ptr<WindowList> window_list;
  std::unique_ptr<Input> input;
  std::unique_ptr<VirtualDesktops> virtual_desktops;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<WindowHiding> window_hiding;
  std::unique_ptr<Background> background;
  // Made on the thread that uses them: the screenshot tool's capture, the keyboard hook's source.
  std::function<std::unique_ptr<ScreenCapture>()> screen_capture;
  std::function<std::unique_ptr<KeyboardSource>()> keyboard_source;
  // Whether that source reports a chord of modifier keys alone (Ctrl+Win) when it is pressed.
  bool modifier_chords = true;
  // One sentence for the hub while the desktop's set-up is not finished; empty when it is.
  std::string set_up_note;
};

// `data_folder` holds the records that give the desktop back after a crash (focus sessions).
DesktopBackends make_desktop_backends(DesktopSession session,
                                      const std::filesystem::path& data_folder);

// Today's X11 back ends (also what a Wayland session's XWayland windows get).
DesktopBackends make_x11_backends(const std::filesystem::path& data_folder);

}  // namespace velq::platform
