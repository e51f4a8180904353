#include "focus/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/files.h"
#include "base/os_error.h"

namespace velq::focus {
namespace {

constexpr std::string_view kStepFields[] = {"text", "done"};
constexpr std::string_view kPlanFields[] = {"goal",  "minutes", "steps", "open",
                                            "pages", "locked",  "apps"};
constexpr std::string_view kHiddenFields[] = {"hwnd", "pid", "name"};
constexpr std::string_view kSessionFields[] = {"plan",  "started",   "deadline", "stepped",
                                               "warned", "locks",    "icons",    "wallpaper",
                                               "color", "hidden",    "home",     "desk"};

Result<std::uint32_t> read_u32(const Json& value) {
  VELQ_ASSIGN_OR_RETURN(auto n, read_u64(value));
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  return static_cast<std::uint32_t>(n);
}

// Reads the member `key` into `out` with `read` when present; a failure is kept in `error`.
template <class T, class F>
void member(const RecordReader& r, std::string_view key, T& out, F read,
            std::optional<std::string>& error) {
  if (error) return;
  const Json* v = r.get(key);
  if (!v) return;
  auto got = read(*v);
  if (!got) {
    error = got.error();
    return;
  }
  out = std::move(*got);
}

template <class T, class F>
Result<std::vector<T>> read_list(const Json& value, F read_one) {
  if (!value.is_array()) return unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  for (const auto& element : value) {
    VELQ_ASSIGN_OR_RETURN(auto one, read_one(element));
    out.push_back(std::move(one));
  }
  return out;
}

Result<Step> read_step_record(const Json& value, const DuplicateKeys* dups) {
  VELQ_ASSIGN_OR_RETURN(auto r, RecordReader::open(value, "struct Step", kStepFields, dups, true));
  Step step;
  std::optional<std::string> error;
  member(r, "text", step.text, read_string, error);
  member(r, "done", step.done, read_bool, error);
  if (error) return unexpected(*error);
  return step;
}

Result<Hidden> read_hidden(const Json& value, const DuplicateKeys* dups) {
  VELQ_ASSIGN_OR_RETURN(auto r,
                        RecordReader::open(value, "struct Hidden", kHiddenFields, dups, true));
  Hidden hidden;
  std::optional<std::string> error;
  member(r, "hwnd", hidden.hwnd, read_i64, error);
  member(r, "pid", hidden.pid, read_u32, error);
  member(r, "name", hidden.name, read_string, error);
  if (error) return unexpected(*error);
  return hidden;
}

// Null or absent is none; any other value is read by `read`.
template <class T, class F>
void optional_member(const RecordReader& r, std::string_view key, std::optional<T>& out, F read,
                     std::optional<std::string>& error) {
  if (error) return;
  const Json* v = r.get(key);
  if (!v || v->is_null()) return;
  auto got = read(*v);
  if (!got) {
    error = got.error();
    return;
  }
  out = std::move(*got);
}

Result<Session> read_session_value(const Json& value, const DuplicateKeys* dups) {
  VELQ_ASSIGN_OR_RETURN(auto r,
                        RecordReader::open(value, "struct Session", kSessionFields, dups, true));
  Session s;
  std::optional<std::string> error;
  member(
      r, "plan", s.plan, [&](const Json& v) { return read_plan(v, dups); }, error);
  member(r, "started", s.started, read_u64, error);
  member(r, "deadline", s.deadline, read_u64, error);
  member(r, "stepped", s.stepped, read_u64, error);
  member(r, "warned", s.warned, read_bool, error);
  member(r, "locks", s.locks, read_u32, error);
  member(r, "icons", s.icons, read_bool, error);
  optional_member(r, "wallpaper", s.wallpaper, read_string, error);
  optional_member(r, "color", s.color, read_u32, error);
  member(
      r, "hidden", s.hidden,
      [&](const Json& v) {
        return read_list<Hidden>(v, [&](const Json& e) { return read_hidden(e, dups); });
      },
      error);
  optional_member(r, "home", s.home, read_string, error);
  optional_member(r, "desk", s.desk, read_string, error);
  if (error) return unexpected(*error);
  return s;
}

OrderedJson nullable(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

Result<Plan> read_plan(const Json& value, const DuplicateKeys* dups) {
  VELQ_ASSIGN_OR_RETURN(auto r, RecordReader::open(value, "struct Plan", kPlanFields, dups, true));
  Plan plan;
  std::optional<std::string> error;
  member(r, "goal", plan.goal, read_string, error);
  member(r, "minutes", plan.minutes, read_u64, error);
  member(
      r, "steps", plan.steps,
      [&](const Json& v) {
        return read_list<Step>(v, [&](const Json& e) { return read_step_record(e, dups); });
      },
      error);
  member(r, "open", plan.open, read_string_list, error);
  member(r, "pages", plan.pages, read_string_list, error);
  member(r, "locked", plan.locked, read_string_list, error);
  member(r, "apps", plan.apps, read_string_list, error);
  if (error) return unexpected(*error);
  return plan;
}

Result<Session> read_session(std::string_view text) {
  VELQ_ASSIGN_OR_RETURN(auto doc, parse_json(text));
  return read_session_value(doc.value, doc.duplicates.get());
}

std::string focus_record_text(const Session& s) {
  OrderedJson steps = OrderedJson::array();
  for (const auto& step : s.plan.steps) {
    OrderedJson one = OrderedJson::object();
    one["text"] = step.text;
    one["done"] = step.done;
    steps.push_back(std::move(one));
  }
  OrderedJson plan = OrderedJson::object();
  plan["goal"] = s.plan.goal;
  plan["minutes"] = s.plan.minutes;
  plan["steps"] = std::move(steps);
  plan["open"] = s.plan.open;
  plan["pages"] = s.plan.pages;
  plan["locked"] = s.plan.locked;
  plan["apps"] = s.plan.apps;
  OrderedJson hidden = OrderedJson::array();
  for (const auto& h : s.hidden) {
    OrderedJson one = OrderedJson::object();
    one["hwnd"] = h.hwnd;
    one["pid"] = h.pid;
    one["name"] = h.name;
    hidden.push_back(std::move(one));
  }
  OrderedJson top = OrderedJson::object();
  top["plan"] = std::move(plan);
  top["started"] = s.started;
  top["deadline"] = s.deadline;
  top["stepped"] = s.stepped;
  top["warned"] = s.warned;
  top["locks"] = s.locks;
  top["icons"] = s.icons;
  top["wallpaper"] = nullable(s.wallpaper);
  top["color"] = s.color ? OrderedJson(*s.color) : OrderedJson(nullptr);
  top["hidden"] = std::move(hidden);
  top["home"] = nullable(s.home);
  top["desk"] = nullable(s.desk);
  return to_pretty_json_text(top);
}

Result<void> write_focus_record(const std::filesystem::path& path, const Session& session) {
  // focus.tmp is what earlier versions wrote through and could leave behind.
  std::filesystem::path old_temp = path;
  old_temp.replace_extension("tmp");
  (void)::unlink(old_temp.c_str());
  return write_file_replacing(path, focus_record_text(session));
}

Json plan_json(const Plan& plan) {
  Json steps = Json::array();
  for (const auto& step : plan.steps) steps.push_back(Json{{"done", step.done}, {"text", step.text}});
  return Json{{"apps", plan.apps},     {"goal", plan.goal},   {"locked", plan.locked},
              {"minutes", plan.minutes}, {"open", plan.open}, {"pages", plan.pages},
              {"steps", std::move(steps)}};
}

Json cover_record_json(const CoverState& cover) {
  return Json{{"kind", cover.kind}, {"name", cover.name}, {"page", cover.page}};
}

}  // namespace velq::focus
