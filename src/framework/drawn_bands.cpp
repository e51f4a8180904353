#include "framework/drawn_bands.h"

#include <algorithm>
#include <cstring>

namespace velq::framework {
namespace {

// Alpha from which a pixel counts as drawn: half. Without a compositor a shown pixel is opaque, so
// a faint shadow would show as a dark halo; a smoothed edge keeps its denser half.
constexpr std::uint32_t kDrawnAlpha = 0x80;

bool drawn(std::uint32_t pixel) { return (pixel >> 24) >= kDrawnAlpha; }

struct Run {
  std::int32_t left, right;
  bool operator==(const Run&) const = default;
};

// The drawn runs of row `y`, into `runs`.
void row_runs(const AlphaPicture& p, int y, std::vector<Run>& runs) {
  runs.clear();
  const int width = std::min(p.width, p.area_width);
  if (y >= p.height) {
    if (p.area_width > 0) runs.push_back({0, p.area_width});
    return;
  }
  const std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
  int x = 0;
  while (x < width) {
    std::uint32_t pixel;
    while (x < width) {
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
      if (drawn(pixel)) break;
      ++x;
    }
    if (x == width) break;
    const int left = x;
    while (x < width) {
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
      if (!drawn(pixel)) break;
      ++x;
    }
    runs.push_back({left, x});
  }
  if (p.area_width > width) {
    if (!runs.empty() && runs.back().right == width) {
      runs.back().right = p.area_width;
    } else {
      runs.push_back({width, p.area_width});
    }
  }
}

}  // namespace

std::vector<Rect> drawn_bands(const AlphaPicture& picture) {
  std::vector<Rect> bands;
  std::vector<Run> band, row;
  int band_top = 0;
  const auto close_band = [&](int bottom) {
    for (const Run& r : band)
      bands.push_back({r.left, band_top, r.right - r.left, bottom - band_top});
  };
  for (int y = 0; y < picture.area_height; ++y) {
    row_runs(picture, y, row);
    if (row == band) continue;
    close_band(y);
    band.swap(row);
    band_top = y;
  }
  close_band(picture.area_height);
  return bands;
}

}  // namespace velq::framework
