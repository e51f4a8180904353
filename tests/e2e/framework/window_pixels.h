// A window's own contents as the X server holds them (for a redirected window under a
// compositor: its off-screen picture, whatever lies below or above it on screen), and nothing
// (0) outside its bounding shape, where it shows none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velq::e2e {

struct WindowPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // row by row; alpha in the top byte (0 without one)
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

// None when the window is gone or cannot be read.
std::optional<WindowPixels> read_window_pixels(std::uint64_t xid);

}  // namespace velq::e2e
