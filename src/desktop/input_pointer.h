// The real pointer through the synthesised-input layer: moves, the left and right buttons and
// wheel clicks (buttons 4 up and 5 down). Thread: any.
#pragma once

#include "desktop/pointer_device.h"
#include "platform/input.h"

namespace velq::desktop {

class InputPointer final : public PointerDevice {
 public:
  explicit InputPointer(platform::Input& input) : input_(input) {}
  std::optional<PointerPoint> position() override;
  bool move_to(std::int32_t x, std::int32_t y) override;
  void button(PointerButton button, bool down) override;
  void wheel(bool up, std::uint32_t clicks) override;
  std::string unavailable() override { return input_.unavailable(); }

 private:
  platform::Input& input_;
};

}  // namespace velq::desktop
