// Box averaging of a captured screen down to the screenshot's size. Image row r (of H, from a
// screen h rows high) takes the source rows h*r/H up to h*(r+1)/H, at least one; columns alike;
// each byte of a pixel is the integer mean of its box (the remainder dropped).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen_capture.h"

namespace velq::tools {

// A BGRX image of `out_width` x `out_height` (each at least 1, at most the screen's), 4 bytes a
// pixel with no padding: blue, green, red and the mean of the fourth bytes. Fixed-ratio kernels
// serve 3:2 and 2:1 across, a general vector kernel every other ratio; each gives exactly the
// bytes of box_scale_plain.
std::vector<std::uint8_t> box_scale(const platform::ScreenPixels& screen, int out_width,
                                    int out_height);

// The general kernel's mean of `count` bytes that sum to `sum`: (sum + 1/2) times the single-
// precision reciprocal of `count`, truncated. Equal to sum / count for every count up to
// kKernelBoxLimit (the error stays below the 1 / (2 count) margin); larger boxes go the plain way.
inline constexpr int kKernelBoxLimit = 4096;
std::uint32_t kernel_mean(std::uint32_t sum, std::uint32_t count);

// The same rule one pixel at a time: the reference the kernels are held to, and the path for
// boxes too large for them.
std::vector<std::uint8_t> box_scale_plain(const platform::ScreenPixels& screen, int out_width,
                                          int out_height);

}  // namespace velq::tools
