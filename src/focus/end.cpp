// Ending a focus session: everything it changed put back, the summary, the pill closed later.
#include <algorithm>
#include <thread>

#include "focus/sessions.h"
#include "focus/status.h"

namespace velq::focus {

Json Sessions::end_focus(std::string_view reason) {
  auto ended = restore_after_focus();
  if (!ended) return Json{{"error", "No focus session is on."}};
  const std::uint64_t at = now();
  const auto done = std::count_if(ended->plan.steps.begin(), ended->plan.steps.end(),
                                  [](const Step& s) { return s.done; });
  Json summary{{"done", static_cast<std::uint64_t>(done)},
               {"goal", ended->plan.goal},
               {"locks", ended->locks},
               {"seconds", at > ended->started ? (at - ended->started) / 1000 : 0},
               {"steps", ended->plan.steps.size()},
               {"why", reason}};
  ports_.app.emit_all("focus", ended_status(summary, at));
  close_pill_later();
  return summary;
}

std::optional<Session> Sessions::restore_after_focus() {
  std::optional<Session> taken = FOCUS_SESSION.take();
  if (!taken) return std::nullopt;
  const Session& s = *taken;
  if (s.home && s.desk) {
    (void)switch_desktop(*s.home);
    std::optional<platform::DesktopId> fallback = desktop_by_id(*s.home);
    if (!fallback) {
      if (auto list = ports_.desktops.list()) {
        for (const auto& d : *list) {
          if (platform::desktop_id_text(d.id) != *s.desk) {
            fallback = d.id;
            break;
          }
        }
      }
    }
    if (fallback) {
      if (auto desk = desktop_by_id(*s.desk)) (void)ports_.desktops.remove(*desk, *fallback);
    }
  }
  put_back_root_wallpaper();
  for (const auto& h : s.hidden) {
    const auto window = static_cast<platform::WindowId>(h.hwnd);
    if (ports_.hiding.is_window(window) && ports_.hiding.owner_pid(window) == h.pid) {
      ports_.hiding.show(window);
    }
  }
  if (s.icons) ports_.background.show_icons();
  if (s.color) ports_.background.set_color(*s.color);
  if (s.wallpaper) (void)ports_.background.set_wallpaper(*s.wallpaper);
  (void)COVER_STATE.take();
  ports_.app.close_window("cover");
  std::error_code error;
  std::filesystem::remove(focus_file(), error);
  return taken;
}

void Sessions::close_pill_later() {
  // A thread of its own, so the caller does not wait the nine seconds.
  std::thread([this] {
    try {
      ports_.clock.sleep_for(Millis(9000));
      if (!FOCUS_SESSION.lock()->has_value()) ports_.app.close_window("pill");
    } catch (...) {
    }
  }).detach();
}

}  // namespace velq::focus
