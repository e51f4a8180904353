// Ending a focus session: everything it changed put back, the summary, the pill closed later.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "focus/sessions.h"
#include "focus/status.h"
#include "focus/windows.h"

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
  ports_.app.emit_all("focus", to_json_text(ended_status(summary, at)));
  close_pill_later();
  return summary;
}

std::optional<Session> Sessions::restore_after_focus() {
  // A start in progress (a quit from the tray as it runs) installs its session first.
  std::lock_guard<std::mutex> one_start(start_mutex_);
  return restore_running();
}

std::optional<Session> Sessions::restore_running() {
  std::optional<Session> taken = FOCUS_SESSION.take();
  if (!taken) return std::nullopt;
  const Session& s = *taken;
  remove_own_desktop(s);
  put_back_root_wallpaper();
  for (const auto& h : s.hidden) {
    const auto window = static_cast<platform::WindowId>(h.hwnd);
    if (ports_.hiding.is_window(window) && ports_.hiding.owner_pid(window) == h.pid) {
      ports_.hiding.show(window);
    }
  }
  // Also those whose entry a failed save lost.
  ports_.hiding.show_marked();
  if (s.icons) ports_.background.show_icons();
  if (s.color) ports_.background.set_color(*s.color);
  if (s.wallpaper) (void)ports_.background.set_wallpaper(*s.wallpaper);
  (void)COVER_STATE.take();
  close_window(ports_.app, "cover");
  std::error_code error;
  std::filesystem::remove(focus_file(), error);
  std::filesystem::remove(start_file(), error);
  return taken;
}

void Sessions::remove_own_desktop(const Session& s) {
  if (!s.home || !s.desk) return;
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

void Sessions::close_pill_later() {
  // A thread of its own, so the caller does not wait the nine seconds. It sleeps in short
  // steps and touches the ports only while awake and not stopped.
  static constexpr Millis kStep(250);
  const SteadyTime wake = ports_.clock.steady_now() + Millis(9000);
  const std::shared_ptr<Closers> closers = closers_;
  {
    std::lock_guard<std::mutex> hold(closers->mutex);
    if (closers->stopping) return;
    ++closers->awake;
  }
  const auto run = [closers, wake, &clock = ports_.clock, &app = ports_.app] {
    std::unique_lock<std::mutex> lock(closers->mutex);
    while (!closers->stopping) {
      const SteadyTime at = clock.steady_now();
      if (at >= wake) {
        try {
          if (!FOCUS_SESSION.lock()->has_value()) close_window(app, "pill");
        } catch (...) {
        }
        break;
      }
      --closers->awake;
      closers->idle.notify_all();
      lock.unlock();
      clock.sleep_for(std::min(kStep, std::chrono::ceil<Millis>(wake - at)));
      lock.lock();
      if (closers->stopping) return;
      ++closers->awake;
    }
    --closers->awake;
    closers->idle.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(closers->mutex);
    --closers->awake;
  }
}

Sessions::~Sessions() {
  std::unique_lock<std::mutex> lock(closers_->mutex);
  closers_->stopping = true;
  closers_->idle.wait(lock, [this] { return closers_->awake == 0; });
}

}  // namespace velq::focus
