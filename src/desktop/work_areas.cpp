#include "desktop/work_areas.h"

#include "platform/work_area.h"

namespace velq::desktop {

std::optional<Monitor> WorkAreas::at(std::int32_t x, std::int32_t y) {
  constexpr Millis kAreasLife{500};
  Monitor monitor;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const SteadyTime now = clock_.steady_now();
    if (!areas_read_ || now - *areas_read_ >= kAreasLife) {
      areas_ = list_.monitor_areas();
      areas_read_ = now;
    }
    if (areas_.empty()) return std::nullopt;
    monitor = areas_[platform::nearest_monitor_index(areas_, x, y)];
  }
  // Our windows' scale is GTK's on that monitor.
  auto m = app_.monitor_at(Point{x, y});
  monitor.scale = m && m->scale >= 1.0 ? m->scale : 1.0;
  return monitor;
}

std::vector<Monitor> WorkAreas::all() {
  std::lock_guard<std::mutex> hold(mutex_);
  areas_ = list_.monitor_areas();
  areas_read_ = clock_.steady_now();
  return areas_;
}

}  // namespace velq::desktop
