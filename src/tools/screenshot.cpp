#include "tools/screenshot.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tools/screenshot_base64.h"

namespace velq::tools {
namespace {

// A non-negative JSON integer held to [low, high]; anything else is `fallback`.
int held_integer(const Json* value, int low, int high, int fallback) {
  if (!value || !value->is_number_integer()) return fallback;
  if (value->is_number_unsigned()) {
    return static_cast<int>(std::clamp<std::uint64_t>(value->get<std::uint64_t>(), low, high));
  }
  std::int64_t n = value->get<std::int64_t>();
  if (n < 0) return fallback;
  return static_cast<int>(std::clamp<std::int64_t>(n, low, high));
}

Json error_answer(const char* sentence) { return Json{{"error", sentence}}; }

}  // namespace

ScreenshotArgs read_screenshot_args(const Json& args) {
  ScreenshotArgs out;
  if (!args.is_object()) return out;
  auto member = [&](const char* key) -> const Json* {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  out.max_width = held_integer(member("max_width"), 320, 7680, kDefaultMaxWidth);
  out.quality = held_integer(member("quality"), 40, 95, kDefaultJpegQuality);
  return out;
}

ScreenshotSize screenshot_size(int width, int height, int max_width) {
  ScreenshotSize size;
  size.scale = std::min(static_cast<double>(max_width) / width, 1.0);
  size.width = static_cast<int>(std::lround(width * size.scale));
  size.height = static_cast<int>(std::lround(height * size.scale));
  return size;
}

Json take_screenshot(platform::ScreenCapture& capture, const platform::CaptureShield& shield,
                     const Json& args) {
  if (const std::string why = capture.unavailable(); !why.empty()) return Json{{"error", why}};
  const ScreenshotArgs a = read_screenshot_args(args);
  ScreenshotSize size;
  int left = 0, top = 0;
  std::vector<std::uint8_t> scaled;
  std::optional<Result<std::string>> jpeg;
  auto captured = capture.capture(shield, [&](const platform::ScreenPixels& screen) {
    size = screenshot_size(screen.width, screen.height, a.max_width);
    left = screen.left;
    top = screen.top;
    if (size.width < 1 || size.height < 1) return;
    if (size.width == screen.width && size.height == screen.height) {
      jpeg = encode_jpeg_bgrx(screen.bgrx, screen.width, screen.height, screen.stride, a.quality);
    } else {
      scaled = box_scale(screen, size.width, size.height);
    }
  });
  if (!captured) {
    return error_answer(captured.error() == platform::CaptureFailure::kNotMeasured
                            ? "This PC's screen could not be measured."
                            : "This PC's screen could not be captured.");
  }
  if (!jpeg) {
    jpeg = encode_jpeg_bgrx(scaled.data(), size.width, size.height,
                            static_cast<std::size_t>(size.width) * 4, a.quality);
  }
  if (!*jpeg) return error_answer("This PC's screen could not be encoded.");
  return Json{{"height", size.height},
              {"jpeg", base64_encode(**jpeg)},
              {"left", left},
              {"scale", size.scale},
              {"top", top},
              {"width", size.width}};
}

}  // namespace velq::tools
