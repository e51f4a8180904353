// Other programs' windows for the agents' desktop and the outline, over the platform's window
// list. Thread: any; the image-name cache is shared under a lock.
#pragma once

#include <mutex>

#include "desktop/outline.h"
#include "desktop/vdesk.h"
#include "desktop/window_listing.h"
#include "platform/window_list.h"

namespace velq::desktop {

class ListedWindows final : public AgentWindowPort, public OutlineTargets {
 public:
  explicit ListedWindows(platform::WindowList& list) : list_(list) {}

  std::vector<AgentWindowPort::Window> app_windows(bool include_cloaked) override;
  std::optional<std::int32_t> frame_x(NativeWindow window) override;
  bool move_window(NativeWindow window, std::int32_t x, std::int32_t y) override;
  void set_foreground(NativeWindow window) override { list_.activate(window); }

  std::optional<Front> front_window() override;
  std::optional<Frame> window_frame(NativeWindow window) override;
  std::uint32_t own_pid() override { return list_.own_pid(); }
  std::string unavailable() override { return list_.snapshot().unavailable; }

 private:
  platform::WindowList& list_;
  std::mutex cache_mutex_;
  ExeCache cache_;
};

}  // namespace velq::desktop
