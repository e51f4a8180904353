// The whole screen in a GNOME Wayland session, native windows included: the shell paints it for
// our extension, which hands back a PNG.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <mutex>
#include <vector>

#include "platform/wayland/gnome/gnome_backends.h"

namespace velq::platform::gnome {
namespace {

class GnomeScreenCapture final : public ScreenCapture {
 public:
  GnomeScreenCapture(std::unique_ptr<ScreenCapture> x11, std::shared_ptr<ShellService> shell)
      : x11_(std::move(x11)), shell_(std::move(shell)) {}

  Result<void, CaptureFailure> capture(
      const CaptureShield& shield, const std::function<void(const ScreenPixels&)>& use) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!shell_->loaded()) return x11_->capture(shield, use);
    Result<std::vector<std::uint8_t>> png = unexpected(std::string("not taken"));
    const auto copy = [&] { png = shell_->screenshot(); };
    if (shield) {
      shield(copy);
    } else {
      copy();
    }
    if (!png) return Unexpected<CaptureFailure>(CaptureFailure::kNotCaptured);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return Unexpected<CaptureFailure>(CaptureFailure::kNotCaptured);
    const bool ok = gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) < 3) {
      g_object_unref(loader);
      return Unexpected<CaptureFailure>(CaptureFailure::kNotCaptured);
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    if (width < 1 || height < 1) {
      g_object_unref(loader);
      return Unexpected<CaptureFailure>(CaptureFailure::kNotMeasured);
    }
    bgrx_.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      const guchar* in = src + static_cast<std::size_t>(y) * rowstride;
      std::uint8_t* out = bgrx_.data() + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x, in += channels, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0;
      }
    }
    g_object_unref(loader);
    ScreenPixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.stride = static_cast<std::size_t>(width) * 4;
    pixels.bgrx = bgrx_.data();
    use(pixels);
    return {};
  }

  std::string unavailable() override {
    return shell_->loaded() ? std::string() : std::string(kNotLoaded);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<ScreenCapture> x11_;
  std::shared_ptr<ShellService> shell_;
  std::vector<std::uint8_t> bgrx_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_gnome_screen_capture(std::unique_ptr<ScreenCapture> x11,
                                                         std::shared_ptr<ShellService> shell) {
  return std::make_unique<GnomeScreenCapture>(std::move(x11), std::move(shell));
}

}  // namespace velq::platform::gnome
