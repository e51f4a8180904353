#include "tools/screenshot.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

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

std::vector<std::uint8_t> box_scale(const platform::ScreenPixels& screen, int out_width,
                                    int out_height) {
  const int w = screen.width, h = screen.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(out_width) * out_height * 3);
  if (out_width == w && out_height == h) {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* in = screen.bgrx + static_cast<std::size_t>(y) * screen.stride;
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    return rgb;
  }
  // Source bounds of image row or column i: n*i/out up to n*(i+1)/out, at least one.
  auto bounds = [](int n, int out, int i) {
    int start = static_cast<int>(static_cast<std::int64_t>(n) * i / out);
    int end = static_cast<int>(static_cast<std::int64_t>(n) * (i + 1) / out);
    return std::pair{start, std::min(std::max(end, start + 1), n)};
  };
  std::vector<int> col_start(out_width), col_end(out_width);
  int widest = 1, tallest = 1;
  for (int c = 0; c < out_width; ++c) {
    std::tie(col_start[c], col_end[c]) = bounds(w, out_width, c);
    widest = std::max(widest, col_end[c] - col_start[c]);
  }
  for (int r = 0; r < out_height; ++r) {
    auto [start, end] = bounds(h, out_height, r);
    tallest = std::max(tallest, end - start);
  }
  // Means by multiplication: with m = ceil(2^40 / n), (sum * m) >> 40 is exactly sum / n for
  // every sum below 2^24 and n up to 2^16 (a box of 256 x 256 pixels; the widest possible is
  // about 103 x 103), and it costs a third of the divisions' time.
  std::vector<std::uint64_t> reciprocal(static_cast<std::size_t>(widest) * tallest + 1);
  for (std::size_t n = 1; n < reciprocal.size(); ++n) {
    reciprocal[n] = ((std::uint64_t{1} << 40) + n - 1) / n;
  }
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(out_width) * 3);
  for (int r = 0; r < out_height; ++r) {
    auto [row_start, row_end] = bounds(h, out_height, r);
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = row_start; y < row_end; ++y) {
      const std::uint8_t* line = screen.bgrx + static_cast<std::size_t>(y) * screen.stride;
      std::uint32_t* sum = sums.data();
      for (int c = 0; c < out_width; ++c, sum += 3) {
        std::uint32_t red = 0, green = 0, blue = 0;
        const std::uint8_t* px = line + static_cast<std::size_t>(col_start[c]) * 4;
        const std::uint8_t* end = line + static_cast<std::size_t>(col_end[c]) * 4;
        for (; px < end; px += 4) {
          blue += px[0];
          green += px[1];
          red += px[2];
        }
        sum[0] += red;
        sum[1] += green;
        sum[2] += blue;
      }
    }
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(r) * out_width * 3;
    const int rows = row_end - row_start;
    for (int c = 0; c < out_width; ++c) {
      const std::uint64_t m =
          reciprocal[static_cast<std::size_t>(rows) * (col_end[c] - col_start[c])];
      for (int k = 0; k < 3; ++k) {
        out[c * 3 + k] = static_cast<std::uint8_t>((sums[c * 3 + k] * m) >> 40);
      }
    }
  }
  return rgb;
}

Json take_screenshot(platform::ScreenCapture& capture, const platform::CaptureShield& shield,
                     const Json& args) {
  const ScreenshotArgs a = read_screenshot_args(args);
  ScreenshotSize size;
  int left = 0, top = 0;
  std::vector<std::uint8_t> rgb;
  auto captured = capture.capture(shield, [&](const platform::ScreenPixels& screen) {
    size = screenshot_size(screen.width, screen.height, a.max_width);
    left = screen.left;
    top = screen.top;
    if (size.width >= 1 && size.height >= 1) rgb = box_scale(screen, size.width, size.height);
  });
  if (!captured) {
    return error_answer(captured.error() == platform::CaptureFailure::kNotMeasured
                            ? "This PC's screen could not be measured."
                            : "This PC's screen could not be captured.");
  }
  auto jpeg = encode_jpeg(rgb, size.width, size.height, a.quality);
  if (!jpeg) return error_answer("This PC's screen could not be encoded.");
  return Json{{"height", size.height},
              {"jpeg", base64_encode(*jpeg)},
              {"left", left},
              {"scale", size.scale},
              {"top", top},
              {"width", size.width}};
}

}  // namespace velq::tools
