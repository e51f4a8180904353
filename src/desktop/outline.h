// The outline overlay over the app an agent works on: the shared request record, the `outline`
// tool that writes it and the follower that places, shows and hides the overlay.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/json.h"
#include "desktop/desktop.h"
#include "framework/app_windows.h"

namespace velq::desktop {

// What the follower needs of other programs' windows. Thread: the follower's.
class OutlineTargets {
 public:
  struct Front {
    NativeWindow handle = 0;
    std::uint32_t pid = 0;
    bool browser = false;  // its image is one of the known browsers
  };
  struct Frame {
    Rect box;                     // the visible frame, physical pixels
    std::int32_t top_extent = 0;  // the window manager's title bar above the client
    double scale = 1.0;           // the display's scale for other programs
  };
  virtual ~OutlineTargets() = default;
  virtual std::optional<Front> front_window() = 0;
  // None when it cannot be read or is under 41 px wide or high.
  virtual std::optional<Frame> window_frame(NativeWindow window) = 0;
  virtual std::uint32_t own_pid() = 0;
  // One sentence when this desktop's windows cannot all be seen yet; empty else.
  virtual std::string unavailable() { return {}; }
};

enum class OutlineMode { kWaiting, kLocked, kOff };

struct OutlineFollow {
  OutlineMode mode = OutlineMode::kOff;
  NativeWindow target = 0;
  SteadyTime deadline{};
  Rect rect;
  bool any_window = false;
};

// The script that hands the outline page its label.
std::string outline_say_script(const std::string& label);

class Outline {
 public:
  // `no_window` is the answer while there is no outline window.
  Outline(framework::AppWindows& windows, OutlineTargets& targets, Clock& clock, Json no_window);

  // Thread: any.
  Json outline_tool(const Json& args);
  // Thread: the follower's. One tick without its leading sleep.
  void tick();
  // Thread body: a tick every 120 ms, for ever.
  [[noreturn]] void run();

  OutlineFollow state() {
    std::lock_guard<std::mutex> hold(mutex_);
    return follow_;
  }

 private:
  void hide();

  framework::AppWindows& windows_;
  OutlineTargets& targets_;
  Clock& clock_;
  Json no_window_;
  std::mutex mutex_;
  OutlineFollow follow_;  // under mutex_
  // The follower's own.
  bool shown_ = false;
  Rect last_;
};

}  // namespace velq::desktop
