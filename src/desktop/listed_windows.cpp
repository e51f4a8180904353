#include "desktop/listed_windows.h"

#include "base/exe_names.h"

namespace velq::desktop {

std::vector<AgentWindowPort::Window> ListedWindows::app_windows(bool include_cloaked) {
  std::vector<AppWindow> listed;
  {
    std::lock_guard<std::mutex> hold(cache_mutex_);
    listed = desktop::app_windows(list_, cache_, include_cloaked);
  }
  std::vector<AgentWindowPort::Window> out;
  out.reserve(listed.size());
  for (const AppWindow& w : listed) out.push_back({w.hwnd, w.pid});
  return out;
}

std::optional<std::int32_t> ListedWindows::frame_x(NativeWindow window) {
  if (!list_.state(window).exists) return std::nullopt;
  return list_.frame_rect(window).x;
}

bool ListedWindows::move_window(NativeWindow window, std::int32_t x, std::int32_t y) {
  return desktop::move_window(list_, window, x, y) == 0;
}

std::optional<OutlineTargets::Front> ListedWindows::front_window() {
  std::optional<AppWindow> front;
  {
    std::lock_guard<std::mutex> hold(cache_mutex_);
    front = desktop::front_window(list_, cache_);
  }
  if (!front) return std::nullopt;
  return Front{front->hwnd, front->pid, is_browser_exe(front->exe)};
}

std::optional<OutlineTargets::Frame> ListedWindows::window_frame(NativeWindow window) {
  auto frame = desktop::window_frame(list_, window);
  if (!frame) return std::nullopt;
  const std::int32_t top_extent = list_.client_rect(window).y - frame->box.y;
  return Frame{frame->box, top_extent > 0 ? top_extent : 0, frame->scale};
}

}  // namespace velq::desktop
