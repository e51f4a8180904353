#include "platform/work_area.h"

#include <algorithm>
#include <cstdint>

namespace velq::platform {

std::optional<Strut> strut_from_values(std::span<const unsigned long> values, int screen_width,
                                       int screen_height) {
  if (values.size() != 12 && values.size() != 4) return std::nullopt;
  long v[12] = {};
  for (std::size_t i = 0; i < values.size(); ++i) v[i] = static_cast<std::uint32_t>(values[i]);
  if (values.size() == 4) {
    v[4] = v[6] = v[8] = v[10] = 0;
    v[5] = v[7] = screen_height - 1;
    v[9] = v[11] = screen_width - 1;
  }
  return Strut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

Rect work_area_of(const Rect& monitor, std::span<const Strut> struts, int screen_width,
                  int screen_height) {
  // A band [first, last] along an edge meets the monitor's span [low, high).
  const auto meets = [](long first, long last, long low, long high) {
    return first < high && last >= low;
  };
  const long m_left = monitor.x, m_top = monitor.y;
  const long m_right = m_left + monitor.width, m_bottom = m_top + monitor.height;
  long left = m_left, top = m_top, right = m_right, bottom = m_bottom;
  for (const Strut& s : struts) {
    if (s.left > m_left && meets(s.left_start_y, s.left_end_y, m_top, m_bottom)) {
      left = std::max(left, s.left);
    }
    const long right_edge = long{screen_width} - s.right;
    if (s.right > 0 && right_edge < m_right &&
        meets(s.right_start_y, s.right_end_y, m_top, m_bottom)) {
      right = std::min(right, right_edge);
    }
    if (s.top > m_top && meets(s.top_start_x, s.top_end_x, m_left, m_right)) {
      top = std::max(top, s.top);
    }
    const long bottom_edge = long{screen_height} - s.bottom;
    if (s.bottom > 0 && bottom_edge < m_bottom &&
        meets(s.bottom_start_x, s.bottom_end_x, m_left, m_right)) {
      bottom = std::min(bottom, bottom_edge);
    }
  }
  if (right <= left || bottom <= top) return monitor;
  return Rect::from_edges(left, top, right, bottom);
}

std::optional<std::vector<Rect>> published_work_areas(std::span<const Rect> monitors,
                                                      std::span<const std::uint32_t> values) {
  if (values.empty() || values.size() % 4 != 0) return std::nullopt;
  std::vector<Rect> out;
  for (const Rect& m : monitors) {
    long long best = 0;
    Rect work;
    for (std::size_t i = 0; i < values.size(); i += 4) {
      const long long left = std::max<long long>(values[i], m.x);
      const long long top = std::max<long long>(values[i + 1], m.y);
      const long long right = std::min<long long>(values[i] + values[i + 2], m.right());
      const long long bottom = std::min<long long>(values[i + 1] + values[i + 3], m.bottom());
      const long long size = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
      if (size > best) {
        best = size;
        work = Rect::from_edges(left, top, right, bottom);
      }
    }
    if (best == 0) return std::nullopt;
    out.push_back(work);
  }
  return out;
}

std::size_t nearest_monitor_index(std::span<const Monitor> monitors, long x, long y) {
  std::size_t best = 0;
  long long best_distance = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i].area;
    const long left = m.x, top = m.y, right = left + m.width, bottom = top + m.height;
    long long dx = x < left ? left - x : x >= right ? x - right + 1 : 0;
    long long dy = y < top ? top - y : y >= bottom ? y - bottom + 1 : 0;
    long long distance = dx * dx + dy * dy;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace velq::platform
