#include "platform/screen_capture.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace velq::platform {

void blacken_uncovered(std::span<const Rect> monitors, std::uint8_t* bgrx, int width, int height,
                       std::size_t stride) {
  std::vector<std::pair<int, int>> spans;  // covered [x0, x1) of one row
  for (int y = 0; y < height; ++y) {
    spans.clear();
    for (const auto& m : monitors) {
      if (y < m.y || y >= m.y + m.height) continue;
      int x0 = std::max(m.x, 0);
      int x1 = std::min(m.x + m.width, width);
      if (x0 < x1) spans.emplace_back(x0, x1);
    }
    std::sort(spans.begin(), spans.end());
    std::uint8_t* row = bgrx + static_cast<std::size_t>(y) * stride;
    int x = 0;
    for (const auto& [x0, x1] : spans) {
      if (x0 > x) std::memset(row + static_cast<std::size_t>(x) * 4, 0, (x0 - x) * 4u);
      x = std::max(x, x1);
    }
    if (x < width) std::memset(row + static_cast<std::size_t>(x) * 4, 0, (width - x) * 4u);
  }
}

}  // namespace velq::platform
