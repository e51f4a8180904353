// A pixel of a screenshot, for the sway tests that look at the screen.
#pragma once

#include <array>
#include <optional>

#include "platform/screen_capture.h"

namespace velq::testing {

// Blue, green and red at (x, y) of a capture; none when it failed.
inline std::optional<std::array<int, 3>> pixel_at(platform::ScreenCapture& capture, int x, int y) {
  std::optional<std::array<int, 3>> out;
  auto done = capture.capture({}, [&](const platform::ScreenPixels& p) {
    if (x < p.left || y < p.top || x >= p.left + p.width || y >= p.top + p.height) return;
    const std::uint8_t* at = p.bgrx + static_cast<std::size_t>(y - p.top) * p.stride +
                             static_cast<std::size_t>(x - p.left) * 4;
    out = std::array<int, 3>{at[0], at[1], at[2]};
  });
  return done ? out : std::nullopt;
}

}  // namespace velq::testing
