// What the application shell needs of the desktop and browser control subsystem: the window in
// front, pinning the overlays to every virtual desktop, the hands-free browser-driver clean-up and
// the long-lived follower threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/json.h"
#include "platform/window_list.h"

namespace velq::framework {
class AppWindows;
}

namespace velq::desktop {

// A native top-level window (an X11 window id).
using NativeWindow = platform::WindowId;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Any thread. The window in front; none when nothing is active or it cannot be read.
  virtual std::optional<NativeWindow> foreground_window() = 0;

  // Any thread. Pins each window to every virtual desktop (up to three tries each); failures
  // leave that window unpinned and are not reported.
  virtual void pin_overlay_windows(const std::vector<NativeWindow>& windows) = 0;

  // Thread body, started on a thread of its own; nobody waits for it. Stops the local browser
  // drivers of the DevTools ports 9370 to 9375.
  virtual void stop_drivers_in_range() = 0;

  // Thread bodies started once by the setup routine; each runs until the process ends.
  virtual void buddy_follow(NativeWindow buddy) = 0;  // moves the buddy after the pointer
  virtual void outline_follow() = 0;                  // keeps the outline over its target
  virtual void ziduviz_watch() = 0;                   // gathers the agents' windows

  // Any thread. Each monitor with its work area (the docks' struts left out per monitor), the
  // rule every placement of ours uses; scales 1.0.
  virtual std::vector<Monitor> monitor_areas() = 0;

  // Any thread; one blocking call per tool, `args` an object.
  virtual Json pointer_tool(const Json& args) = 0;
  virtual Json outline_tool(const Json& args) = 0;
  virtual Json desktops_tool(const Json& args) = 0;
  virtual Json windows_tool() = 0;  // the tool reads no arguments
  virtual Json act_tool(const Json& args) = 0;
  virtual Json browsers_tool(const Json& args) = 0;
  virtual Json browse_tool(const Json& args) = 0;
};

}  // namespace velq::desktop

namespace velq::platform {
class HttpClient;
class Input;
class VirtualDesktops;
}

namespace velq::desktop {

class PointerDevice;
class AgentWindowPort;
class OutlineTargets;
class ClipboardPastes;
class TextRoutes;

// What the desktop control works through; each outlives it.
struct DesktopPorts {
  framework::AppWindows& windows;  // our windows: the buddy and the outline
  PointerDevice& pointer;
  AgentWindowPort& agent_windows;
  OutlineTargets& outline_targets;
  platform::VirtualDesktops& desktops;
  platform::WindowList& window_list;
  platform::Input& input;
  ClipboardPastes& pastes;  // the process's one, shared with the dictation's paste
  TextRoutes& text_routes;  // the one type-or-paste decision, shared with the dictation's paste
  Clock& clock;
  Json unknown_tool;        // the answer for a `desktops` action it does not know
  Json no_outline_window;   // the `outline` answer while there is no outline window
  platform::HttpClient& http;  // the private Node.js download
};

// The desktop control of this build.
std::unique_ptr<Desktop> make_desktop(DesktopPorts ports);

// Any thread. Pins those of our overlays that exist (bar, buddy, outline, pill, cover, focus) to
// every virtual desktop.
void pin_overlay_windows(framework::AppWindows& app, Desktop& desktop);

}  // namespace velq::desktop
