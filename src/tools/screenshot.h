// The `screenshot` tool: the whole virtual screen as a JPEG image scaled to a chosen width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/jpeg.h"
#include "platform/screen_capture.h"
#include "tools/screenshot_scale.h"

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

// The JPEG encoder the tool writes with (platform/jpeg.h).
using platform::encode_jpeg;
using platform::encode_jpeg_bgrx;

// The tool itself: {height, jpeg, left, scale, top, width} or {"error": sentence}.
// Thread: any. The capture serialises its copies, and with them the scaling, or the encoding of
// an image at scale 1 (encoded straight from the captured pixels); scaled images are encoded in
// parallel.
Json take_screenshot(platform::ScreenCapture& capture, const platform::CaptureShield& shield,
                     const Json& args);

}  // namespace velq::tools
