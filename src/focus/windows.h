// The focus sessions' own windows: focus, pill and cover, each built hidden on first use and
// hidden, never destroyed, when done with; and the pill's place on the primary monitor.
// Thread: any; every request goes through the windows port, which posts it to the main loop.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/geometry.h"
#include "focus/sessions.h"

namespace velq::focus {

// The window with `label` ("focus", "pill" or "cover"), built hidden first when missing (and
// the overlays then pinned to every desktop); false when it cannot be built. An existing window
// is not touched.
bool ensure_window(FocusPorts& ports, std::string_view label);
// Hides the window when it exists; it stays alive for a later ensure_window.
void close_window(framework::AppWindows& app, std::string_view label);
// Builds the pill if needed, places it at the top of the primary monitor (else the one under
// the pointer), shows it and makes it click-through; true when this call built it.
bool place_pill(FocusPorts& ports);

// Truncated toward zero and clamped to 0..2^32-1; not-a-number gives 0.
std::uint32_t truncate_u32(double value);

// The pill at the top centre of the work area, at most as high as it: x, y, width, height.
std::array<double, 4> pill_box(const Monitor& monitor);

}  // namespace velq::focus
