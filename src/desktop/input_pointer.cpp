#include "desktop/input_pointer.h"

namespace velq::desktop {

std::optional<PointerPoint> InputPointer::position() {
  auto p = input_.pointer_position();
  if (!p) return std::nullopt;
  return PointerPoint{p->x, p->y};
}

bool InputPointer::move_to(std::int32_t x, std::int32_t y) { return input_.move_pointer(x, y); }

void InputPointer::button(PointerButton button, bool down) {
  input_.pointer_button(button == PointerButton::kLeft ? 1 : 3, down);
}

void InputPointer::wheel(bool up, std::uint32_t clicks) {
  const int button = up ? 4 : 5;
  for (std::uint32_t i = 0; i < clicks; ++i) {
    input_.pointer_button(button, true);
    input_.pointer_button(button, false);
  }
}

}  // namespace velq::desktop
