#include "focus/sessions.h"

#include "focus/status.h"

namespace velq::focus {

std::uint64_t Sessions::now() { return focus_now(ports_.clock.wall_ms()); }

Json Sessions::status() {
  auto session = FOCUS_SESSION.lock();
  return focus_status(*session, now());
}

Json Sessions::notify_focus(const std::optional<Json>& note) {
  Json answer = status();
  if (note) answer["note"] = *note;
  ports_.app.emit_all("focus", to_json_text(answer));
  return answer;
}

Json Sessions::count_focus_lock() {
  {
    auto session = FOCUS_SESSION.lock();
    if (!*session) return Json{{"error", "No focus session is on."}};
    ++(*session)->locks;
    (void)save(**session);
  }
  return notify_focus(std::nullopt);
}

Result<void> Sessions::save(const Session& session) {
  return write_focus_record(focus_file(), session);
}

bool Sessions::update(const std::function<void(Session&)>& change) {
  {
    auto session = FOCUS_SESSION.lock();
    if (!*session) return false;
    change(**session);
    (void)save(**session);
  }
  notify_focus(std::nullopt);
  return true;
}

}  // namespace velq::focus
