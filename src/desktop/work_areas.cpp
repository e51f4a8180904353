#include "desktop/work_areas.h"

#include "platform/work_area.h"

namespace velq::desktop {
namespace {

Rect to_rect(const platform::WindowRect& r) {
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::optional<Monitor> WorkAreas::at(std::int32_t x, std::int32_t y) {
  constexpr Millis kAreasLife{500};
  platform::MonitorArea area;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const SteadyTime now = clock_.steady_now();
    if (!areas_read_ || now - *areas_read_ >= kAreasLife) {
      areas_ = list_.monitor_areas();
      areas_read_ = now;
    }
    if (areas_.empty()) return std::nullopt;
    area = areas_[platform::nearest_monitor_index(areas_, x, y)];
  }
  // Our windows' scale is GTK's on that monitor.
  auto m = app_.monitor_at(Point{x, y});
  const double scale = m && m->scale >= 1.0 ? m->scale : 1.0;
  return Monitor{to_rect(area.monitor), to_rect(area.work), scale};
}

}  // namespace velq::desktop
