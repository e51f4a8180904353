// JPEG encoding of pixel buffers (libturbojpeg behind it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace velq::platform {

// A baseline JFIF JPEG of an RGB image: 4:2:0 below quality 90, 4:4:4 from 90, the standard's
// example tables scaled as the IJG encoder does. The error is the encoder's own text.
// Thread: any.
Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                int quality);
// The same from BGRX pixels (the fourth byte ignored), `stride` bytes from one row to the next.
Result<std::string> encode_jpeg_bgrx(const std::uint8_t* bgrx, int width, int height,
                                     std::size_t stride, int quality);

}  // namespace velq::platform
