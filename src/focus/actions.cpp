// The focus actions: one dispatcher for the agents' tool and the pages' command.
#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "build_settings.h"
#include "focus/focus.h"
#include "focus/sessions.h"
#include "focus/status.h"
#include "focus/windows.h"

namespace velq::focus {
namespace {

std::string arg_text(const Json& request, std::string_view key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return {};
  return std::string(trim_white(it->get_ref<const std::string&>()));
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::u32string points = code_points(text);
  if (points.size() > count) points.resize(count);
  std::string out;
  for (char32_t c : points) append_utf8(out, c);
  return out;
}

double rect_number(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return 0;
}

}  // namespace

Json Sessions::focus_tool(const Json& request) {
  std::string action = "state";
  if (request.is_object()) {
    if (auto it = request.find("action"); it != request.end() && it->is_string()) {
      action = it->get<std::string>();
    }
  }
  if (action == "state" || action == "status") return status();
  if (action == "start") return start_focus(request);
  if (action == "end") return end_focus(arg_text(request, "why").empty() ? "ended" : "asked");
  if (action == "step") {
    std::optional<std::uint64_t> index;
    bool done = true;
    if (request.is_object()) {
      if (auto it = request.find("index"); it != request.end() && it->is_number_integer()) {
        if (it->is_number_unsigned()) index = it->get<std::uint64_t>();
        else if (it->get<std::int64_t>() >= 0) index = static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
      if (auto it = request.find("done"); it != request.end() && it->is_boolean()) done = it->get<bool>();
    }
    {
      auto session = FOCUS_SESSION.lock();
      if (!*session) return Json{{"error", "No focus session is on."}};
      auto& steps = (*session)->plan.steps;
      if (index && *index < steps.size()) {
        steps[*index].done = done;
        (*session)->stepped = now();
      }
      (void)save(**session);
    }
    return notify_focus(std::nullopt);
  }
  if (action == "note") {
    return notify_focus(Json{{"kind", "note"}, {"text", first_chars(arg_text(request, "text"), 160)}});
  }
  if (action == "open") {
    open_card();
    return notify_focus(std::nullopt);
  }
  if (action == "close") {
    close_window(ports_.app, "focus");
    return Json{{"done", true}};
  }
  if (action == "allow") {
    const std::string name = arg_text(request, "name");
    if (name.empty()) return Json{{"error", "Name the site or app to open."}};
    {
      auto session = FOCUS_SESSION.lock();
      if (!*session) return Json{{"error", "No focus session is on."}};
      Plan& plan = (*session)->plan;
      std::erase_if(plan.locked, [&](const std::string& e) {
        return ascii_equal(without_slash_prefix(e), name);
      });
      std::erase_if(plan.apps, [&](const std::string& e) { return ascii_equal(e, name); });
      if (std::none_of(plan.open.begin(), plan.open.end(),
                       [&](const std::string& e) { return ascii_equal(e, name); })) {
        plan.open.push_back(name);
      }
      (void)save(**session);
    }
    return notify_focus(std::nullopt);
  }
  if (action == "rect") {
    if (request.is_object()) {
      if (auto it = request.find("rect"); it != request.end() && it->is_array() && it->size() == 4) {
        PILL_RECT.set({rect_number((*it)[0]), rect_number((*it)[1]), rect_number((*it)[2]),
                       rect_number((*it)[3])});
        pill_reports_.fetch_add(1);
      }
    }
    return Json{{"done", true}};
  }
  if (action == "back") {
    std::optional<Plan> plan;
    {
      auto session = FOCUS_SESSION.lock();
      if (*session) plan = (*session)->plan;
    }
    return cover_back(plan);
  }
  if (action == "cover") return cover_action();
  return Json{{"error", std::string("This Velquor Ziduviz does not know that. Update it from ") +
                            build::kProductWebsite + "."}};
}

void Sessions::open_card() {
  if (!ensure_window(ports_, "focus")) return;
  const auto monitor = framework::pointer_monitor(ports_.app);
  if (!monitor) return;
  const Rect& area = monitor->work;
  const double s = monitor->scale;
  const double h = std::min(700 * s, static_cast<double>(area.height));
  ports_.app.set_size("focus", truncate_u32(560 * s), truncate_u32(h));
  ports_.app.set_position("focus", truncate_i32(area.x + (area.width - 560 * s) / 2),
                          truncate_i32(area.y + (area.height - h) / 2));
  ports_.app.show("focus");
  ports_.app.set_focus("focus");
}

}  // namespace velq::focus
