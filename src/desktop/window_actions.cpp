#include "desktop/window_actions.h"

#include <cstdlib>

#include "base/waits.h"
#include "desktop/window_records.h"

namespace velq::desktop {
namespace {

constexpr Millis kFrontWait{400};
constexpr Millis kPingWait{300};
constexpr Millis kStateWait{800};
// A composited manager animates the way back from maximised before it drops the state; a busy
// one takes seconds.
constexpr Millis kRestoreWait{5000};
constexpr Millis kNewWindowWait{3000};
constexpr Millis kFullScreenWait{1500};
constexpr Millis kFullScreenExitWait{1200};
constexpr Millis kAfterFullScreenExit{200};
constexpr Millis kCloseWait{2000};
constexpr int kMoveTolerance = 15;

std::optional<std::string> failure(bool ok, const char* sentence) {
  if (ok) return std::nullopt;
  return std::string(sentence);
}

// A step's failure where the window manager lays out every window itself, and so may refuse
// what was asked: the sentence says so.
std::optional<std::string> failure(bool ok, const char* sentence,
                                   const platform::WindowManagerTraits& manager,
                                   std::string_view done) {
  if (ok || !manager.tiling) return failure(ok, sentence);
  return "The window manager tiles its windows and did not " + std::string(done) + " it.";
}

}  // namespace

std::optional<std::string> no_new_window_error(bool found) {
  return failure(found, "No new window came up.");
}

bool WindowActions::bring_to_front(WindowId window) {
  // The manager names the active window a moment after it has given the focus to a window
  // just mapped: in front only when the keyboard focus is there too.
  if (list_.foreground() == window && list_.focus_within(window) != 0) return true;
  list_.activate(window);
  // A window that never takes the focus is in front once it is named active.
  bool front = poll_until(clock_, kFrontWait, [&] {
                 return list_.foreground() == window && list_.focus_within(window) != 0;
               }) ||
               list_.foreground() == window;
  list_.ping(window, kPingWait);
  return front;
}

std::optional<std::string> WindowActions::window_action(WindowId window, std::string_view action,
                                                        ExeCache& cache) {
  if (action == "max") return maximise(window);
  if (action == "min") {
    list_.minimize(window);
    return failure(poll_until(clock_, kStateWait, [&] { return list_.state(window).minimized; }),
                   "It did not minimise.", list_.window_manager(), "minimise");
  }
  if (action == "new") {
    if (!is_browser_window(list_, window, cache)) return "new is not a window action.";
    if (auto error = keyboard_.send_keys("ctrl+n")) return error;
    return no_new_window_error(wait_new_window(window));
  }
  if (action == "full") {
    if (!is_browser_window(list_, window, cache)) return maximise(window);
    if (is_full_screen(list_, window)) return std::nullopt;
    if (auto error = keyboard_.send_keys("f11")) return error;
    if (poll_until(clock_, kFullScreenWait, [&] { return is_full_screen(list_, window); })) {
      return std::nullopt;
    }
    if (auto error = keyboard_.send_keys("f11")) return error;
    return failure(wait_full_screen(window), "It did not go full screen.");
  }
  if (action == "left" || action == "right") return half(window, action == "right", cache);
  if (action == "close") {
    list_.close(window);  // no request when the window manager would end the whole client
    return failure(poll_until(clock_, kCloseWait, [&] { return !list_.state(window).exists; }),
                   "It is still open (it may be asking to save).");
  }
  if (action == "restore") {
    leave_browser_full_screen(window, cache);
    list_.restore(window);
    return failure(poll_until(clock_, kRestoreWait, [&] { return !list_.state(window).maximized; }),
                   "It did not restore.");
  }
  return std::string(action) + " is not a window action.";
}

std::optional<std::string> WindowActions::maximise(WindowId window) {
  list_.maximize(window);
  return failure(
      poll_until(clock_, kStateWait,
                 [&] { return list_.state(window).maximized || is_full_screen(list_, window); }),
      "It did not maximise.", list_.window_manager(), "maximise");
}

bool WindowActions::leave_browser_full_screen(WindowId window, ExeCache& cache) {
  if (!is_full_screen(list_, window) || !is_browser_window(list_, window, cache)) return false;
  keyboard_.send_keys("f11");
  wait_full_screen_exit(window);
  return true;
}

std::optional<std::string> WindowActions::half(WindowId window, bool right, ExeCache& cache) {
  if (leave_browser_full_screen(window, cache)) clock_.sleep_for(kAfterFullScreenExit);
  list_.restore(window);
  const Rect work = list_.work_area(window);
  const int half_width = work.width / 2;
  const int x = right ? work.x + half_width : work.x;
  list_.move_resize(window, x, work.y, half_width, work.height);
  // The left edge decides (a window that cannot be as narrow as half still moves); where the
  // manager tiles, the width too: a tiled window left at that edge has not become the half.
  const platform::WindowManagerTraits manager = list_.window_manager();
  const auto in_half = [&] {
    const Rect r = read_window_rect(list_, window);
    return std::abs(r.x - x) <= kMoveTolerance &&
           (!manager.tiling || std::abs(r.width - half_width) <= kMoveTolerance);
  };
  return failure(poll_until(clock_, kStateWait, in_half), "It did not move.", manager, "move");
}

void WindowActions::wait_full_screen_exit(WindowId window) {
  poll_until(clock_, kFullScreenExitWait, [&] { return !is_full_screen(list_, window); });
}

bool WindowActions::wait_full_screen(WindowId window) {
  return poll_until(clock_, kFullScreenWait, [&] { return is_full_screen(list_, window); });
}

bool WindowActions::wait_new_window(WindowId window) {
  const std::uint32_t pid = list_.pid(window);
  auto another_of_same_process = [&] {
    WindowId front = list_.foreground();
    return front != 0 && front != window && list_.pid(front) == pid;
  };
  return poll_until(clock_, kNewWindowWait, another_of_same_process);
}

}  // namespace velq::desktop
