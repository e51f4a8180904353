// Monitors' work areas: each monitor less the screen edges that docks reserve. No OS headers.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/window_list.h"

namespace velq::platform {

// The edges a dock reserves, in pixels from each edge of the whole screen, each over a span
// along that edge (first and last pixel, both inclusive).
struct Strut {
  long left = 0, right = 0, top = 0, bottom = 0;
  long left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
  long top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// A strut from a dock's property values: 12 (the partial form) or 4 (whole edges, over a screen
// of the given size); none for any other count. Values are 32-bit cardinals.
std::optional<Strut> strut_from_values(std::span<const unsigned long> values, int screen_width,
                                       int screen_height);

// The monitor less every strut edge whose reserved band overlaps it; the monitor itself when
// nothing would be left.
Rect work_area_of(const Rect& monitor, std::span<const Strut> struts, int screen_width,
                  int screen_height);

// Each monitor's work area from the areas a window manager publishes (x, y, width, height per
// area, 32-bit): the listed area that covers most of the monitor, clipped to it. None when the
// list is empty or malformed, or leaves a monitor without an area.
std::optional<std::vector<Rect>> published_work_areas(std::span<const Rect> monitors,
                                                      std::span<const std::uint32_t> values);

// The index of the monitor holding the point, else of the one nearest it (the first of equals);
// 0 for an empty list.
std::size_t nearest_monitor_index(std::span<const Monitor> monitors, long x, long y);

}  // namespace velq::platform
