// One connection of the capture's own; each capture asks for a frame of every output, copies it
// into a shared-memory buffer and places the frames on one BGRX canvas.
#include "platform/wayland/wlroots/wlr_screen_capture.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "wlr-screencopy-unstable-v1-client.h"

namespace velq::platform {
namespace {

struct Output {
  wl_output* proxy = nullptr;
  int x = 0, y = 0;           // where the compositor lays it out
  int width = 0, height = 0;  // its current mode
};

// One output's frame while it is copied.
struct Frame {
  wl_shm* shm = nullptr;
  std::uint32_t format = 0;
  int width = 0, height = 0;
  std::size_t stride = 0;
  bool y_invert = false;
  bool done = false, failed = false;
  void* data = MAP_FAILED;
  std::size_t size = 0;
  wl_buffer* buffer = nullptr;

  ~Frame() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// The shm formats whose bytes are blue, green, red, x (or with red and blue swapped).
bool bgrx(std::uint32_t f) { return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888; }
bool rgbx(std::uint32_t f) { return f == WL_SHM_FORMAT_XBGR8888 || f == WL_SHM_FORMAT_ABGR8888; }

class WlrScreenCapture final : public ScreenCapture {
 public:
  WlrScreenCapture() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    wl_display_roundtrip(display_);  // the outputs' geometry and modes
  }

  ~WlrScreenCapture() override {
    for (Output& o : outputs_) wl_output_destroy(o.proxy);
    if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
    if (shm_) wl_shm_destroy(shm_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  bool ready() const { return manager_ && shm_; }

  Result<void, CaptureFailure> capture(
      const CaptureShield& shield, const std::function<void(const ScreenPixels&)>& use) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (wl_display_roundtrip(display_) < 0) return Unexpected(CaptureFailure::kNotCaptured);
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const Output& o : outputs_) {
      if (o.width <= 0 || o.height <= 0) continue;
      left = std::min(left, o.x);
      top = std::min(top, o.y);
      right = std::max(right, o.x + o.width);
      bottom = std::max(bottom, o.y + o.height);
    }
    if (left >= right || top >= bottom) return Unexpected(CaptureFailure::kNotMeasured);

    std::vector<std::unique_ptr<Frame>> frames;
    bool copied = false;
    auto copy = [&] { copied = copy_outputs(frames); };
    if (shield) {
      shield(copy);
    } else {
      copy();
    }
    if (!copied) return Unexpected(CaptureFailure::kNotCaptured);

    const int width = right - left, height = bottom - top;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> canvas(stride * static_cast<std::size_t>(height), 0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = *frames[i];
      const Output& o = outputs_[i];
      const int w = std::min(f.width, right - o.x), h = std::min(f.height, bottom - o.y);
      for (int row = 0; row < h; ++row) {
        const int from_row = f.y_invert ? f.height - 1 - row : row;
        const auto* from = static_cast<const std::uint8_t*>(f.data) + from_row * f.stride;
        std::uint8_t* to = canvas.data() + static_cast<std::size_t>(o.y - top + row) * stride +
                           static_cast<std::size_t>(o.x - left) * 4;
        std::memcpy(to, from, static_cast<std::size_t>(w) * 4);
        if (rgbx(f.format)) {
          for (int px = 0; px < w; ++px) std::swap(to[px * 4], to[px * 4 + 2]);
        }
      }
    }
    use(ScreenPixels{left, top, width, height, stride, canvas.data()});
    return {};
  }

 private:
  // A frame of every output with a mode, each copied into a buffer of ours; false when one
  // fails or the compositor offers a format we do not read.
  bool copy_outputs(std::vector<std::unique_ptr<Frame>>& frames) {
    std::vector<zwlr_screencopy_frame_v1*> proxies;
    for (const Output& o : outputs_) {
      auto f = std::make_unique<Frame>();
      f->shm = shm_;
      auto* proxy = zwlr_screencopy_manager_v1_capture_output(manager_, 0, o.proxy);
      zwlr_screencopy_frame_v1_add_listener(proxy, &kFrameListener, f.get());
      proxies.push_back(proxy);
      frames.push_back(std::move(f));
    }
    bool ok = true;
    while (ok && std::any_of(frames.begin(), frames.end(),
                             [](const auto& f) { return !f->done && !f->failed; })) {
      ok = wl_display_dispatch(display_) >= 0;
    }
    for (auto* proxy : proxies) zwlr_screencopy_frame_v1_destroy(proxy);
    return ok && std::all_of(frames.begin(), frames.end(), [](const auto& f) { return f->done; });
  }

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version) {
    auto* self = static_cast<WlrScreenCapture*>(data);
    if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !self->manager_) {
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
      self->outputs_.push_back({});
      Output& o = self->outputs_.back();
      o.proxy = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
      // Found again by its proxy: outputs_ may move as it grows.
      wl_output_add_listener(o.proxy, &kOutputListener, self);
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}

  Output* output_of(wl_output* proxy) {
    for (Output& o : outputs_) {
      if (o.proxy == proxy) return &o;
    }
    return nullptr;
  }

  static void on_geometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t, int32_t,
                          int32_t, const char*, const char*, int32_t) {
    if (Output* o = static_cast<WlrScreenCapture*>(data)->output_of(proxy)) {
      o->x = x;
      o->y = y;
    }
  }
  static void on_mode(void* data, wl_output* proxy, uint32_t flags, int32_t width, int32_t height,
                      int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    if (Output* o = static_cast<WlrScreenCapture*>(data)->output_of(proxy)) {
      o->width = width;
      o->height = height;
    }
  }
  static void on_output_done(void*, wl_output*) {}
  static void on_scale(void*, wl_output*, int32_t) {}

  static void on_buffer(void* data, zwlr_screencopy_frame_v1* proxy, uint32_t format,
                        uint32_t width, uint32_t height, uint32_t stride) {
    auto* f = static_cast<Frame*>(data);
    if ((!bgrx(format) && !rgbx(format)) || width == 0 || height == 0 || stride < width * 4 ||
        width > 32768 || height > 32768) {
      f->failed = true;
      return;
    }
    f->format = format;
    f->width = static_cast<int>(width);
    f->height = static_cast<int>(height);
    f->stride = stride;
    f->size = static_cast<std::size_t>(stride) * height;
    int fd = memfd_create("velq-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(f->size)) != 0) {
      if (fd >= 0) close(fd);
      f->failed = true;
      return;
    }
    f->data = mmap(nullptr, f->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (f->data == MAP_FAILED) {
      close(fd);
      f->failed = true;
      return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(f->shm, fd, static_cast<int32_t>(f->size));
    f->buffer = wl_shm_pool_create_buffer(pool, 0, f->width, f->height,
                                          static_cast<int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);
    zwlr_screencopy_frame_v1_copy(proxy, f->buffer);
  }
  static void on_flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    static_cast<Frame*>(data)->y_invert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
  }
  static void on_ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    static_cast<Frame*>(data)->done = true;
  }
  static void on_failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<Frame*>(data)->failed = true;
  }

  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr wl_output_listener kOutputListener = {on_geometry, on_mode, on_output_done,
                                                         on_scale};
  static constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {on_buffer, on_flags,
                                                                       on_ready, on_failed};

  std::mutex mutex_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  std::vector<Output> outputs_;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_wlr_screen_capture() {
  auto capture = std::make_unique<WlrScreenCapture>();
  if (!capture->ready()) return nullptr;
  return capture;
}

}  // namespace velq::platform
