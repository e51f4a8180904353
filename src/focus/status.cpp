#include "focus/status.h"

namespace velq::focus {

Json focus_status(const std::optional<Session>& session, std::uint64_t now) {
  if (!session) return Json{{"active", false}, {"now", now}, {"supported", true}};
  const Session& s = *session;
  Json hidden = Json::array();
  for (const auto& h : s.hidden) hidden.push_back(h.name);
  return Json{{"active", true},
              {"deadline", s.deadline},
              {"hidden", std::move(hidden)},
              {"locks", s.locks},
              {"now", now},
              {"plan", plan_json(s.plan)},
              {"started", s.started},
              {"supported", true},
              {"ziduviz",
               {{"icons", s.icons},
                {"own", s.desk.has_value()},
                {"wallpaper", s.wallpaper.has_value() || s.desk.has_value()}}}};
}

Json ended_status(const Json& summary, std::uint64_t now) {
  return Json{{"active", false}, {"now", now}, {"summary", summary}, {"supported", true}};
}

Json focus_note(std::string_view kind) { return Json{{"kind", kind}}; }

std::uint64_t focus_now(std::int64_t wall_ms) {
  return wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms);
}

}  // namespace velq::focus
