// The `screenshot` tool: the whole virtual screen as a JPEG image scaled to a chosen width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/screen_capture.h"

namespace velq::tools {

inline constexpr int kDefaultMaxWidth = 2560;
inline constexpr int kDefaultJpegQuality = 88;

struct ScreenshotArgs {
  int max_width = kDefaultMaxWidth;   // held to 320..7680
  int quality = kDefaultJpegQuality;  // held to 40..95
};

// Reads `max_width` and `quality` of a call's args (any JSON value); other members are ignored.
ScreenshotArgs read_screenshot_args(const Json& args);

// The scale factor (at most 1) and the image size for a screen of `width` x `height` pixels.
struct ScreenshotSize {
  double scale = 1;
  int width = 0;
  int height = 0;
};
ScreenshotSize screenshot_size(int width, int height, int max_width);

// Box-averages the screen into an RGB image of `out_width` x `out_height` (each at least 1):
// image row r takes the source rows h*r/H up to h*(r+1)/H (at least one), columns alike, and
// each colour is the integer mean of its box.
std::vector<std::uint8_t> box_scale(const platform::ScreenPixels& screen, int out_width,
                                    int out_height);

// A baseline JFIF JPEG of an RGB image: 4:2:0 below quality 90, 4:4:4 from 90, the standard's
// example tables scaled as the IJG encoder does. The error is the encoder's own text.
Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                int quality);

// The tool itself: {height, jpeg, left, scale, top, width} or {"error": sentence}.
// Thread: any (the capture serialises the copies; scaling and encoding run in parallel).
Json take_screenshot(platform::ScreenCapture& capture, const platform::CaptureShield& shield,
                     const Json& args);

}  // namespace velq::tools
