// The drawn part of a picture as rectangles, for a window shape that follows what it shows.
// No GTK or X headers here.
#pragma once

#include <cstdint>
#include <vector>

#include "base/geometry.h"

namespace velq::framework {

// A picture of 32-bit pixels with alpha in the top byte (cairo's ARGB32 in memory), `stride`
// bytes a row, laid at the top-left corner of an area of `area_width` x `area_height` pixels.
struct AlphaPicture {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int area_width = 0;
  int area_height = 0;
};

// The pixels of the area that count as drawn: those of the picture whose alpha is at least half
// (faint shadows and the faint rim of a smoothed edge are left out: shown opaque they would be a
// dark halo), and all of the area beyond the picture. One
// rectangle per run of drawn pixels in a row, rows with the same runs joined: sorted by top,
// then left, in bands of one top and height each (X's YXBanded order). Any thread.
std::vector<Rect> drawn_bands(const AlphaPicture& picture);

}  // namespace velq::framework
