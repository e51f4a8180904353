// The pointer device as the pointer tool and the buddy use it: synthesised input on the real
// pointer. The real one sits on the platform's input; tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velq::desktop {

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
  // One sentence when the pointer cannot reach every window of this desktop yet; empty else.
  virtual std::string unavailable() { return {}; }
};

}  // namespace velq::desktop
