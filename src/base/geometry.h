// Rectangles and monitors on the screen, in physical pixels. No OS headers.
#pragma once

#include <cstdint>

namespace velq {

// A point in physical screen pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle in physical screen pixels: its top-left corner and its size. Right and bottom are
// exclusive.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The rectangle between edges: left and top inclusive, right and bottom exclusive.
  static constexpr Rect from_edges(std::int64_t left, std::int64_t top, std::int64_t right,
                                   std::int64_t bottom) {
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
            static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
  }
  std::int32_t right() const { return x + width; }
  std::int32_t bottom() const { return y + height; }
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + double(width) && py < y + double(height);
  }
  bool operator==(const Rect&) const = default;
};

// A monitor: its whole area, its work area (the area less docks and panels) and the scale of
// our windows on it (1.0 at 96 dpi).
struct Monitor {
  Rect area;
  Rect work;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace velq
