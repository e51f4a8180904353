// The whole screen through org.kde.KWin.ScreenShot2, which KWin answers for a program whose
// executable a desktop entry names with that interface: the reply tells the image's size and
// format, the pixels follow through the pipe handed over with the call.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wayland/kde/kde_capture.h"

namespace velq::platform {
namespace {

constexpr int kReadLimitMs = 10000;

std::optional<std::uint64_t> number(GVariant* results, const char* key) {
  GVariant* value = g_variant_lookup_value(results, key, nullptr);
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> n;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    n = g_variant_get_uint32(value);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) && g_variant_get_int32(value) >= 0)
    n = static_cast<std::uint64_t>(g_variant_get_int32(value));
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
    n = g_variant_get_uint64(value);
  g_variant_unref(value);
  return n;
}

class KdeScreenCapture final : public ScreenCapture {
 public:
  explicit KdeScreenCapture(std::shared_ptr<KwinBus> bus) : bus_(std::move(bus)) {}

  Result<void, CaptureFailure> capture(
      const CaptureShield& shield, const std::function<void(const ScreenPixels&)>& use) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto area = bus_->run_script(
        "var g = workspace.virtualScreenGeometry;\nreply([g.x, g.y, g.width, g.height]);");
    if (!area || !area->is_array() || area->size() != 4)
      return Unexpected(CaptureFailure::kNotMeasured);
    int edges[4];
    for (int i = 0; i < 4; ++i) {
      if (!(*area)[i].is_number_integer()) return Unexpected(CaptureFailure::kNotMeasured);
      edges[i] = (*area)[i].get<int>();
    }
    if (edges[2] < 1 || edges[3] < 1) return Unexpected(CaptureFailure::kNotMeasured);
    std::optional<KwinImage> image;
    auto copy = [&] { image = capture_area(edges[0], edges[1], edges[2], edges[3]); };
    if (shield)
      shield(copy);
    else
      copy();
    if (!image) return Unexpected(CaptureFailure::kNotCaptured);
    ScreenPixels pixels;
    pixels.left = edges[0];
    pixels.top = edges[1];
    pixels.width = image->width;
    pixels.height = image->height;
    pixels.stride = image->stride;
    pixels.bgrx = image->bytes.data();
    use(pixels);
    return {};
  }

 private:
  std::optional<KwinImage> capture_area(int x, int y, int width, int height) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    GUnixFDList* fds = g_unix_fd_list_new();
    const int index = g_unix_fd_list_append(fds, pipe_fds[1], nullptr);
    close(pipe_fds[1]);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_->connection(), "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureArea",
        g_variant_new("(iiuua{sv}h)", x, y, static_cast<guint32>(width),
                      static_cast<guint32>(height), &options, index),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr, nullptr, &error);
    g_object_unref(fds);
    if (!reply) {
      std::fprintf(stderr, "kwin: the screenshot failed: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      close(pipe_fds[0]);
      return std::nullopt;
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    KwinImageFormat format;
    auto w = number(results, "width");
    auto h = number(results, "height");
    auto stride = number(results, "stride");
    auto qt_format = number(results, "format");
    g_variant_unref(results);
    g_variant_unref(reply);
    std::vector<std::uint8_t> data;
    const bool read = read_all(pipe_fds[0], data);
    close(pipe_fds[0]);
    if (!w || !h || !stride || !qt_format || !read) return std::nullopt;
    format.width = *w;
    format.height = *h;
    format.stride = *stride;
    format.qt_format = *qt_format;
    return kwin_image(format, std::move(data));
  }

  static bool read_all(int fd, std::vector<std::uint8_t>& data) {
    std::uint8_t buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kReadLimitMs) <= 0) return false;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) return true;
      data.insert(data.end(), buffer, buffer + n);
    }
  }

  std::shared_ptr<KwinBus> bus_;
  std::mutex mutex_;
};

}  // namespace

std::optional<KwinImage> kwin_image(const KwinImageFormat& format,
                                    std::vector<std::uint8_t> bytes) {
  if (format.width < 1 || format.height < 1 || format.width > 65535 || format.height > 65535 ||
      format.stride < format.width * 4 || format.stride > (std::uint64_t{1} << 20) ||
      bytes.size() < format.stride * format.height) {
    return std::nullopt;
  }
  // QImage::Format_RGB32, _ARGB32 and _ARGB32_Premultiplied are B, G, R, A in memory here;
  // _RGBX8888, _RGBA8888 and _RGBA8888_Premultiplied are R, G, B, A.
  const bool bgra = format.qt_format >= 4 && format.qt_format <= 6;
  const bool rgba = format.qt_format >= 17 && format.qt_format <= 19;
  if (!bgra && !rgba) return std::nullopt;
  if (rgba) {
    for (std::size_t row = 0; row < format.height; ++row) {
      std::uint8_t* p = bytes.data() + row * format.stride;
      for (std::size_t x = 0; x < format.width; ++x, p += 4) std::swap(p[0], p[2]);
    }
  }
  KwinImage image;
  image.width = static_cast<int>(format.width);
  image.height = static_cast<int>(format.height);
  image.stride = format.stride;
  image.bytes = std::move(bytes);
  return image;
}

std::unique_ptr<ScreenCapture> make_kde_screen_capture(std::shared_ptr<KwinBus> bus) {
  return std::make_unique<KdeScreenCapture>(std::move(bus));
}

}  // namespace velq::platform
