// Screenshots through KWin's ScreenShot2 service, and the check of the image it sends. No GLib
// headers here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/wayland/kde/kde_kwin.h"

namespace velq::platform {

// What ScreenShot2 tells of the image it writes to the pipe.
struct KwinImageFormat {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t stride = 0;
  std::uint64_t qt_format = 0;  // a QImage::Format
};

struct KwinImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;  // B, G, R, X per pixel
};

// The pipe's bytes as B, G, R, X pixels; none when the size, the stride or the byte count do not
// fit together, or for a format other than the 32-bit RGB ones.
std::optional<KwinImage> kwin_image(const KwinImageFormat& format, std::vector<std::uint8_t> bytes);

std::unique_ptr<ScreenCapture> make_kde_screen_capture(std::shared_ptr<KwinBus> bus);

}  // namespace velq::platform
