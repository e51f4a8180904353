#include "shell/hover.h"

#include "focus/focus.h"
#include "shell/velq.h"

namespace velq::shell {

bool point_in_box(double rx, double ry, const Rect4& box) {
  return rx >= box[0] && ry >= box[1] && rx <= box[0] + box[2] && ry <= box[1] + box[3];
}

void HoverTracker::pass() {
  const auto pointer = app_.cursor_position();
  if (!pointer) return;
  static constexpr std::string_view kLabels[] = {"bar", "pill", "tasks"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view label = kLabels[i];
    if (!app_.exists(label)) continue;
    const auto visible = app_.is_visible(label);
    if (!visible || !*visible) continue;
    const auto corner = app_.inner_position(label);
    if (!corner) continue;
    const Rect4 box = i == 0 ? velq_.bar_rect.copy()
                      : i == 1 ? focus::PILL_RECT.copy()
                               : TASKS_RECT.copy();
    const bool inside = point_in_box(pointer->x - corner->x, pointer->y - corner->y, box);
    if (inside_[i] == inside) continue;
    inside_[i] = inside;
    (void)app_.set_click_through(label, !inside);
    if (i == 0) {
      send_channel_event(velq_, Json{{"kind", "hover"}, {"on", inside}});
    } else {
      app_.emit_to(label, i == 1 ? "focus-hover" : "tasks-hover", inside ? "true" : "false");
    }
  }
}

void HoverTracker::run(Clock& clock) {
  for (;;) {
    clock.sleep_for(Millis(50));
    pass();
  }
}

}  // namespace velq::shell
