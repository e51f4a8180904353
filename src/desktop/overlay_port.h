// What the pointer, buddy and outline code needs of the application's own windows (found by
// label), of the pointer device and of the monitors. The shell implements the windows over its
// web-view host; tests use fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velq::desktop {

// A monitor's work area (physical pixels, docks left out) and our windows' scale on it.
struct MonitorScale {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double scale = 1.0;
};

// Thread: any. Window requests are posted to the main thread in order and never waited for;
// a request to a missing window is ignored.
class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const std::string& payload_json) = 0;
  virtual void eval(std::string_view label, const std::string& script) = 0;
  // Physical pixels: the outer corner, and the inner size.
  virtual void set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void set_click_through(std::string_view label, bool on) = 0;
  // The monitor nearest the point; none when no monitor can be read.
  virtual std::optional<MonitorScale> monitor_scale_at(std::int32_t x, std::int32_t y) = 0;
};

struct PointerPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PointerPoint&, const PointerPoint&) = default;
};

enum class PointerButton { kLeft, kRight };

// The real pointer, as synthesised input. Thread: any.
class PointerDevice {
 public:
  virtual ~PointerDevice() = default;
  // Screen coordinates in physical pixels; none when it cannot be read.
  virtual std::optional<PointerPoint> position() = 0;
  virtual bool move_to(std::int32_t x, std::int32_t y) = 0;
  virtual void button(PointerButton button, bool down) = 0;
  // Wheel clicks away from the user (up) or toward the user (down).
  virtual void wheel(bool up, std::uint32_t clicks) = 0;
};

}  // namespace velq::desktop
