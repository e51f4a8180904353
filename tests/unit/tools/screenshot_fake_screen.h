// A screen held in memory for tests of the screenshot tool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace velq::tools::testing {

using platform::CaptureFailure;
using platform::CaptureShield;
using platform::ScreenPixels;

// Hands out its pixels through the shield like a real capture; `fail_` makes it fail.
class FakeScreen : public platform::ScreenCapture {
 public:
  FakeScreen(int left, int top, int width, int height)
      : left_(left),
        top_(top),
        width_(width),
        height_(height),
        bgrx_(static_cast<std::size_t>(width) * height * 4, 0) {}

  void fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        std::uint8_t* p = &bgrx_[(static_cast<std::size_t>(y) * width_ + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
    }
  }

  Result<void, CaptureFailure> capture(
      const CaptureShield& shield, const std::function<void(const ScreenPixels&)>& use) override {
    ++captures_;
    if (fail_) return Unexpected(*fail_);
    bool copied = false;
    if (shield) {
      shield([&] { copied = true; });
    } else {
      copied = true;
    }
    if (!copied) return Unexpected(CaptureFailure::kNotCaptured);
    use(ScreenPixels{left_, top_, width_, height_, static_cast<std::size_t>(width_) * 4,
                     bgrx_.data()});
    return {};
  }

  std::string unavailable() override { return unavailable_; }

  std::optional<CaptureFailure> fail_;
  std::string unavailable_;
  int captures_ = 0;

 private:
  int left_, top_, width_, height_;
  std::vector<std::uint8_t> bgrx_;
};

}  // namespace velq::tools::testing
