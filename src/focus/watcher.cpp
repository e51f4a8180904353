// The focus watcher: four passes a second over the running session.
#include <algorithm>

#include "base/numbers.h"
#include "desktop/vdesk.h"
#include "focus/sessions.h"
#include "focus/status.h"
#include "focus/windows.h"

namespace velq::focus {
namespace {

constexpr std::uint64_t kWarnMs = 300'000;
constexpr std::uint64_t kNudgeMs = 1'200'000;
constexpr std::uint64_t kAskDelayMs = 1'200;
constexpr double kUncoveredTop = 86;
constexpr std::int32_t kLeastCoverHeight = 120;

}  // namespace

void Sessions::focus_watch() {
  // Started after a saved session was resumed: with none, a killed start may have left traces.
  try {
    tidy_unsaved();
  } catch (...) {
    // Left as it is; the passes still run.
  }
  desktop::ExeCache cache;
  for (std::uint64_t pass = 1;; ++pass) {
    ports_.clock.sleep_for(Millis(250));
    if (pass % 240 == 0) cache.clear();
    try {
      focus_tick(cache, pass);
    } catch (...) {
      // A fault ends this pass only.
    }
  }
}

void Sessions::focus_tick(desktop::ExeCache& cache, std::uint64_t pass) {
  std::optional<Session> taken = FOCUS_SESSION.copy();
  if (!taken) {
    // A pass that raced the end may have left a cover behind.
    if (COVER_STATE.take()) close_window(ports_.app, "cover");
    return;
  }
  const Session& copy = *taken;
  const std::uint64_t at = now();
  if (copy.deadline <= at) {
    (void)end_focus("time");
    return;
  }
  if (copy.deadline - at <= kWarnMs && !copy.warned) {
    update([](Session& s) { s.warned = true; });
    notify_focus(focus_note("left"));
  }
  if ((at > copy.stepped ? at - copy.stepped : 0) >= kNudgeMs) {
    update([at](Session& s) { s.stepped = at; });
    notify_focus(focus_note("nudge"));
  }
  if (pass % 2 == 0 && copy.desk) {
    if (auto current = current_desktop_id(); current && *current != *copy.desk) {
      bool on_agents = false;
      if (auto list = ports_.desktops.list()) {
        on_agents = std::any_of(list->begin(), list->end(), [&](const platform::VirtualDesktop& d) {
          return d.name == desktop::kAgentZiduvizName && platform::desktop_id_text(d.id) == *current;
        });
      }
      if (!on_agents) {
        if (switch_desktop(*copy.desk)) {
          notify_focus(focus_note("desk"));
        } else {
          update([](Session& s) { s.desk.reset(); });
        }
      }
    }
  }
  keep_desk_wallpaper(copy.desk);
  watch_cover(cache, copy);
  if (pass % 4 == 0) sweep(cache, copy);
  if (pass % 20 == 0) keep_calm();
}

// Under the session lock: an end since the pass's copy was taken has put the desktop back, and
// nothing would undo a change made after it.
void Sessions::keep_calm() {
  auto session = FOCUS_SESSION.lock();
  if (!*session) return;
  if ((*session)->icons && ports_.background.icons() == platform::IconView::kVisible) {
    ports_.background.hide_icons();
  }
  // Not current_wallpaper: its copy of the newcomer would replace the user's saved one.
  if ((*session)->wallpaper && ports_.background.shows_wallpaper()) {
    ports_.background.set_color(CALM_COLOR);
    (void)ports_.background.set_wallpaper("");
  }
}

void Sessions::watch_cover(desktop::ExeCache& cache, const Session& copy) {
  // Nothing in front (the covered window minimised, the bare desktop clicked) needs no cover.
  const auto front = desktop::front_window(ports_.windows, cache);
  if (!front) {
    (void)place_cover(desktop::AppWindow{}, GuardVerdict{}, false);
    return;
  }
  if (front->pid == ports_.windows.own_pid()) return;
  GuardVerdict verdict;
  if (!ports_.hiding.is_dialog(front->hwnd)) {
    verdict = guard_verdict(front->exe, front->title, copy.plan);
  }
  // Made before the cover lock is taken: building a window waits for the main thread, which
  // takes that lock when the application quits.
  const bool wanted =
      verdict.kind == GuardVerdict::Kind::kLock || verdict.kind == GuardVerdict::Kind::kAsk;
  const bool window = wanted && ensure_window(ports_, "cover");
  if (auto first = place_cover(*front, verdict, window)) {
    ports_.app.show("cover");
    // An end since the cover lock was released emptied the slot and may have closed the
    // window before this show: close it after the show.
    if (!COVER_STATE.lock()->has_value()) {
      close_window(ports_.app, "cover");
      return;
    }
    Json payload{{"cover", cover_record_json(*first)}, {"state", status()}};
    ports_.app.emit_to("cover", "focus-cover", to_json_text(payload));
    (void)count_focus_lock();
  }
}

// Under the cover lock: the cover for the window in front made, replaced, placed or removed.
// The cover's copy when it is to be shown for the first time.
std::optional<CoverState> Sessions::place_cover(const desktop::AppWindow& front,
                                                const GuardVerdict& verdict, bool window) {
  const bool lock = verdict.kind == GuardVerdict::Kind::kLock;
  auto slot = COVER_STATE.lock();
  if (!lock && verdict.kind != GuardVerdict::Kind::kAsk) {
    if (*slot && (*slot)->shown) close_window(ports_.app, "cover");
    slot->reset();
    return std::nullopt;
  }
  const std::string page = page_title_of(front.title);
  const auto hwnd = static_cast<std::int64_t>(front.hwnd);
  if (!*slot || (*slot)->hwnd != hwnd || (*slot)->page != page) {
    const bool was_shown = *slot && (*slot)->shown;
    *slot = CoverState{front.exe, verdict.name, page, lock ? "lock" : "ask", hwnd, now()};
    if (was_shown) close_window(ports_.app, "cover");
  }
  CoverState& cover = **slot;
  const std::uint64_t at = now();
  if (!lock && !cover.shown && (at > cover.since ? at - cover.since : 0) < kAskDelayMs) {
    return std::nullopt;
  }
  const auto frame = desktop::window_frame(ports_.windows, front.hwnd);
  if (!frame) return std::nullopt;
  // The covered window's tabs and address bar stay clear: 86 logical pixels under its title bar.
  const Rect& box = frame->box;
  const Rect client = ports_.windows.client_rect(front.hwnd);
  const std::int32_t title_bar = std::max(0, client.y - box.y);
  const std::int32_t offset = truncate_i32(kUncoveredTop * frame->scale) + title_bar;
  const std::int32_t x = box.x, y = box.y + offset, width = box.width;
  const std::int32_t height = std::max(box.height - offset, kLeastCoverHeight);
  if (!window) return std::nullopt;
  if (x != cover.x || y != cover.y || width != cover.width || height != cover.height) {
    cover.x = x;
    cover.y = y;
    cover.width = width;
    cover.height = height;
    ports_.app.set_position("cover", x, y);
    ports_.app.set_size("cover", static_cast<std::uint32_t>(std::max(width, 0)),
                        static_cast<std::uint32_t>(height));
  }
  if (cover.shown) return std::nullopt;
  cover.shown = true;
  return cover;
}

void Sessions::sweep(desktop::ExeCache& cache, const Session& copy) {
  std::vector<Hidden> fresh;
  std::vector<platform::WindowId> hid;
  for (const auto& w : desktop::app_windows(ports_.windows, cache, false)) {
    const GuardVerdict verdict = guard_verdict(w.exe, w.title, copy.plan);
    if (verdict.kind != GuardVerdict::Kind::kHide) continue;
    ports_.hiding.hide(w.hwnd);
    hid.push_back(w.hwnd);
    const auto hwnd = static_cast<std::int64_t>(w.hwnd);
    // X reuses a closed window's id at once: the same id of another process is a new window.
    const auto listed = [&](const Hidden& h) { return h.hwnd == hwnd && h.pid == w.pid; };
    if (std::none_of(copy.hidden.begin(), copy.hidden.end(), listed) &&
        std::none_of(fresh.begin(), fresh.end(), listed)) {
      fresh.push_back(Hidden{hwnd, w.pid, verdict.name});
    }
  }
  // A session that ended since the pass began has shown its windows already: nothing would
  // ever show these again.
  const auto show_again = [&] {
    for (const auto w : hid) ports_.hiding.show(w);
  };
  if (fresh.empty()) {
    if (!hid.empty() && !FOCUS_SESSION.lock()->has_value()) show_again();
    return;
  }
  const bool kept = update([&](Session& s) {
    s.locks += static_cast<std::uint32_t>(fresh.size());
    // The entry of a window whose id went to a new one names a window that is gone.
    std::erase_if(s.hidden, [&](const Hidden& h) {
      return std::any_of(fresh.begin(), fresh.end(),
                         [&](const Hidden& f) { return f.hwnd == h.hwnd; });
    });
    s.hidden.insert(s.hidden.end(), fresh.begin(), fresh.end());
  });
  if (!kept) show_again();
  notify_focus(Json{{"kind", "hidden"}, {"name", fresh.front().name}});
}

}  // namespace velq::focus
