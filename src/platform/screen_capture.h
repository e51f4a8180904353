// Whole-screen capture for the screenshot tool. No OS headers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/geometry.h"
#include "base/result.h"

namespace velq::platform {

// The captured virtual screen: blue, green, red and an ignored fourth byte per pixel, top-down.
// Pixels that no monitor shows are black.
struct ScreenPixels {
  int left = 0;  // the virtual screen's edges in screen coordinates
  int top = 0;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next (at least width * 4)
  const std::uint8_t* bgrx = nullptr;
};

enum class CaptureFailure {
  kNotMeasured,  // no screen, or one narrower or lower than one pixel
  kNotCaptured,  // the pixels could not be read
};

// Paints black every pixel of a BGRX buffer that none of `monitors` covers (each monitor's
// rectangle in the pixels of the capture: x and y from the capture's top-left corner).
void blacken_uncovered(std::span<const Rect> monitors, std::uint8_t* bgrx, int width, int height,
                       std::size_t stride);

// Runs `copy` exactly once while the application's own overlays are kept out of sight, then
// puts them back as they were. Blocks until done. Called on the capturing worker thread, so an
// implementation that hides windows on the main thread posts there and waits. It must call
// `copy` only once the overlays are off the screen: after the unmap has reached the X server,
// a compositing manager still shows the old picture until it repaints (some milliseconds).
using CaptureShield = std::function<void(const std::function<void()>& copy)>;

// Reads the pixels of the whole virtual screen.
// Thread: any; calls are serialised inside, so at most one capture runs at a time.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // Measures the screen, copies it (inside `shield` when one is given; not called when the
  // screen cannot be measured) and hands the pixels to `use`. They are valid only during `use`.
  virtual Result<void, CaptureFailure> capture(
      const CaptureShield& shield, const std::function<void(const ScreenPixels&)>& use) = 0;
  // One sentence when this desktop's screen cannot be captured whole yet; empty else.
  virtual std::string unavailable() { return {}; }
};

}  // namespace velq::platform
