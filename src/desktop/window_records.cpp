#include "desktop/window_records.h"

#include <algorithm>

#include "base/exe_names.h"

namespace velq::desktop {
namespace {

constexpr int kMinListedWidth = 120;
constexpr int kMinListedHeight = 80;

// The full-screen rule over what was read of the window: its state, client area and monitor.
bool full_screen_in(const platform::WindowState& state, const Rect& r, const Rect& m) {
  if (!state.exists) return false;
  // A window that draws its own frame covers the monitor exactly when maximised: where the
  // manager keeps a full-screen state, that state alone decides.
  if (state.full_screen || state.ewmh) return state.full_screen;
  if (r.x > m.x || r.y > m.y || r.right() < m.right()) return false;
  if (r == m) return true;
  if (r.bottom() < m.bottom()) return false;
  return !state.decorated;
}

// The WindowEntry of facts already read; `path` and `title` as the caller read them.
Json record_of(const platform::WindowFacts& f, const std::string& path, const std::string& title) {
  const Rect& r = f.frame;
  return Json{{"app", path_stem_text(path)},
              {"full", full_screen_in(f.state, f.client, f.monitor)},
              {"height", static_cast<std::int64_t>(r.height)},
              {"id", static_cast<std::int64_t>(f.id)},
              {"minimized", f.state.minimized},
              {"pid", f.pid},
              {"title", title},
              {"width", static_cast<std::int64_t>(r.width)},
              {"x", r.x},
              {"y", r.y},
              {"zoomed", f.state.maximized}};
}

}  // namespace

Rect read_window_rect(platform::WindowList& list, WindowId window) {
  if (window == 0) return {};
  return list.frame_rect(window);
}

bool is_full_screen(platform::WindowList& list, WindowId window) {
  const platform::WindowState state = list.state(window);
  if (!state.exists || state.full_screen) return state.exists;
  return full_screen_in(state, list.client_rect(window), list.monitor_rect(window));
}

bool is_browser_window(platform::WindowList& list, WindowId window, ExeCache& cache) {
  std::string path = process_image_name(list, list.pid(window), cache);
  return !path.empty() && is_browser_stem(path);
}

Json window_record(platform::WindowList& list, WindowId window, ExeCache& cache) {
  platform::WindowFacts f;
  f.id = window;
  f.state = list.state(window);
  if (window != 0) {
    f.frame = list.frame_rect(window);
    f.client = list.client_rect(window);
    f.monitor = list.monitor_rect(window);
    f.pid = list.pid(window);
  }
  const std::string path = f.pid == 0 ? std::string() : process_image_name(list, f.pid, cache);
  return record_of(f, path, window == 0 ? std::string() : window_title(list, window));
}

Json list_windows(platform::WindowList& list) {
  ExeCache cache;
  const platform::WindowSnapshot snapshot = list.snapshot();
  if (!snapshot.unavailable.empty()) return Json{{"error", snapshot.unavailable}};
  Json entries = Json::array();
  for (const ListedApp& listed : app_windows_in(snapshot, list, cache, false)) {
    if (listed.app.title == "Program Manager") continue;
    Json entry = record_of(*listed.facts, listed.app.exe, listed.app.title);
    entry["front"] = listed.app.hwnd == snapshot.foreground;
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
