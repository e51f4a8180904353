#include "desktop/act.h"

#include "base/text.h"
#include "base/waits.h"
#include "desktop/window_records.h"

namespace velq::desktop {
namespace {

constexpr Millis kAfterFullScreen{350};
constexpr Millis kPageCheckLimit{6000};
constexpr int kSettledChanged = 3;      // equal readings after the first of a new title
constexpr int kSettledUnchanged = 100;  // ... of the old title or a blank one

bool is_text(const Json& step, const char* key, std::string_view text) {
  if (!step.is_object()) return false;
  auto it = step.find(key);
  return it != step.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

bool has_window(const Json& step) {
  if (!step.is_object()) return false;
  auto it = step.find("window");
  return it != step.end() && !it->is_null();
}

long long ms_since(Clock& clock, SteadyTime start) {
  return std::chrono::duration_cast<Millis>(clock.steady_now() - start).count();
}

}  // namespace

std::mutex& act_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Json> fold_tab_steps(const Json& steps, ActSteps& runner) {
  std::vector<Json> out;
  std::vector<std::optional<std::string>> addresses;  // of each step in `out`
  if (!steps.is_array()) return out;
  for (const Json& step : steps) {
    std::optional<std::string> address = runner.step_address(step);
    if (!address || out.empty() || !is_text(out.back(), "tab", "new")) {
      out.push_back(step);
      addresses.push_back(std::move(address));
      continue;
    }
    out.pop_back();
    addresses.pop_back();
    Json tabs = Json::array();
    if (!out.empty()) {
      const Json& before = out.back();
      bool absorbed = true;
      if (before.is_object() && before.contains("tabs") && before["tabs"].is_array()) {
        tabs = before["tabs"];
      } else if (addresses.back()) {
        tabs.push_back(*addresses.back());
      } else {
        absorbed = false;
      }
      if (absorbed) {
        out.pop_back();
        addresses.pop_back();
      }
    }
    tabs.push_back(*address);
    out.push_back(Json{{"tabs", std::move(tabs)}});
    addresses.push_back(std::nullopt);
  }
  return out;
}

Json ActFrame::act(const Json& args) {
  std::lock_guard<std::mutex> hold(act_lock());
  const SteadyTime start = clock_.steady_now();
  ExeCache cache;
  std::vector<PageCheck> checks;
  std::optional<std::string> error;
  Json traces = Json::array();

  const Json* steps = nullptr;
  if (args.is_object()) {
    auto it = args.find("steps");
    if (it != args.end()) steps = &*it;
  }
  bool after_full = false;
  for (const Json& step : fold_tab_steps(steps ? *steps : Json(), steps_)) {
    const SteadyTime step_start = clock_.steady_now();
    if (after_full && !has_window(step)) clock_.sleep_for(kAfterFullScreen);
    after_full = is_text(step, "window", "full");
    error = steps_.run_act_step(step, cache, checks);
    traces.push_back(Json{{"ms", ms_since(clock_, step_start)}, {"ok", !error}, {"step", step}});
    if (error) break;
  }
  if (!error) error = check_pages(checks);

  Json front = window_record(list_, list_.foreground(), cache);
  return Json{{"error", error ? Json(*error) : Json(nullptr)},
              {"front", std::move(front)},
              {"ms", ms_since(clock_, start)},
              {"ok", !error},
              {"steps", std::move(traces)}};
}

std::optional<std::string> ActFrame::check_pages(const std::vector<PageCheck>& checks) {
  for (const PageCheck& check : checks) {
    std::string previous;
    std::string title;
    int repeats = 0;
    bool accepted = poll_until(clock_, kPageCheckLimit, [&] {
      title = window_title(list_, check.window);
      repeats = title == previous ? repeats + 1 : 0;
      previous = title;
      const bool blank = steps_.tab_title_is_blank(title);
      if (title != check.title && !blank) return repeats >= kSettledChanged;
      return repeats >= kSettledUnchanged && !blank &&
             lower_case(title).find(check.keyword) != std::string::npos;
    });
    if (!accepted) return "The page did not finish loading; the tab shows \"" + title + "\".";
  }
  return std::nullopt;
}

}  // namespace velq::desktop
