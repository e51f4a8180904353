#include "desktop/window_records.h"

#include <algorithm>

#include "desktop/exe_names.h"

namespace velq::desktop {
namespace {

constexpr int kMinListedWidth = 120;
constexpr int kMinListedHeight = 80;

bool full_screen_in(platform::WindowList& list, WindowId window,
                    const platform::WindowState& state) {
  if (!state.exists) return false;
  // A window that draws its own frame covers the monitor exactly when maximised: where the
  // manager keeps a full-screen state, that state alone decides.
  if (state.full_screen || state.ewmh) return state.full_screen;
  const platform::WindowRect r = list.client_rect(window);
  const platform::WindowRect m = list.monitor_rect(window);
  if (r.left > m.left || r.top > m.top || r.right < m.right) return false;
  if (r == m) return true;
  if (r.bottom < m.bottom) return false;
  return !state.decorated;
}

}  // namespace

platform::WindowRect read_window_rect(platform::WindowList& list, WindowId window) {
  if (window == 0) return {};
  return list.frame_rect(window);
}

bool is_full_screen(platform::WindowList& list, WindowId window) {
  return full_screen_in(list, window, list.state(window));
}

bool is_browser_window(platform::WindowList& list, WindowId window, ExeCache& cache) {
  std::string path = process_image_name(list, list.pid(window), cache);
  return !path.empty() && is_browser_stem(path);
}

Json window_record(platform::WindowList& list, WindowId window, ExeCache& cache) {
  const platform::WindowRect r = read_window_rect(list, window);
  const platform::WindowState state = list.state(window);
  const std::uint32_t pid = window == 0 ? 0 : list.pid(window);
  const std::string path = pid == 0 ? std::string() : process_image_name(list, pid, cache);
  return Json{{"app", path_stem_text(path)},
              {"full", full_screen_in(list, window, state)},
              {"height", static_cast<std::int64_t>(r.bottom) - r.top},
              {"id", static_cast<std::int64_t>(window)},
              {"minimized", state.minimized},
              {"pid", pid},
              {"title", window == 0 ? std::string() : window_title(list, window)},
              {"width", static_cast<std::int64_t>(r.right) - r.left},
              {"x", r.left},
              {"y", r.top},
              {"zoomed", state.maximized}};
}

Json list_windows(platform::WindowList& list) {
  ExeCache cache;
  const WindowId front = list.foreground();
  Json entries = Json::array();
  for (const AppWindow& app : app_windows(list, cache, false)) {
    if (app.title == "Program Manager") continue;
    Json entry = window_record(list, app.hwnd, cache);
    entry["front"] = app.hwnd == front;
    if (entry["width"].get<std::int64_t>() < kMinListedWidth ||
        entry["height"].get<std::int64_t>() < kMinListedHeight) {
      continue;
    }
    entries.push_back(std::move(entry));
  }
  std::stable_partition(entries.begin(), entries.end(),
                        [](const Json& e) { return e["front"].get<bool>(); });
  return Json{{"idle", list.idle_ms()}, {"windows", std::move(entries)}};
}

}  // namespace velq::desktop
