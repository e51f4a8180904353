#include "desktop/window_listing.h"

#include <algorithm>

#include "base/text.h"

namespace velq::desktop {
namespace {

// The filter that turns one window into an app window, or skips it.
std::optional<AppWindow> next_app_window(platform::WindowList& list,
                                         const platform::WindowFacts& facts, ExeCache& cache,
                                         bool include_cloaked, std::uint32_t own_pid) {
  const platform::WindowState& state = facts.state;
  if (!state.exists || state.owned || state.tool) return std::nullopt;
  if (!include_cloaked && state.other_desktop) return std::nullopt;
  if (facts.pid == own_pid) return std::nullopt;
  std::string title = cut_utf16(facts.title, kTitleUnits);
  if (trim_white(title).empty()) return std::nullopt;
  return AppWindow{process_image_name(list, facts.pid, cache), std::move(title), facts.id,
                   facts.pid};
}

}  // namespace

std::vector<ListedApp> app_windows_in(const platform::WindowSnapshot& snapshot,
                                      platform::WindowList& list, ExeCache& cache,
                                      bool include_cloaked) {
  std::vector<ListedApp> out;
  const std::uint32_t own_pid = list.own_pid();
  for (const platform::WindowFacts& facts : snapshot.windows) {
    if (auto app = next_app_window(list, facts, cache, include_cloaked, own_pid)) {
      out.push_back({std::move(*app), &facts});
    }
  }
  return out;
}

std::vector<AppWindow> app_windows(platform::WindowList& list, ExeCache& cache,
                                   bool include_cloaked) {
  const platform::WindowSnapshot snapshot = list.snapshot();
  std::vector<AppWindow> out;
  for (ListedApp& listed : app_windows_in(snapshot, list, cache, include_cloaked)) {
    out.push_back(std::move(listed.app));
  }
  return out;
}

std::optional<AppWindow> front_window(platform::WindowList& list, ExeCache& cache) {
  WindowId window = list.foreground();
  if (window == 0) return std::nullopt;
  std::uint32_t pid = list.pid(window);
  return AppWindow{process_image_name(list, pid, cache), window_title(list, window), window, pid};
}

std::string process_image_name(platform::WindowList& list, std::uint32_t pid, ExeCache& cache) {
  if (auto it = cache.find(pid); it != cache.end()) return it->second;
  std::string path = list.process_image(pid);
  if (!path.empty()) cache.emplace(pid, path);
  return path;
}

std::string window_title(platform::WindowList& list, WindowId window) {
  return cut_utf16(list.title(window), kTitleUnits);
}

std::optional<WindowFrame> window_frame(platform::WindowList& list, WindowId window) {
  if (!list.state(window).exists) return std::nullopt;
  const Rect r = list.frame_rect(window);
  if (r.width < 41 || r.height < 41) return std::nullopt;
  return WindowFrame{r, std::max(1.0, list.scale())};
}

int move_window(platform::WindowList& list, WindowId window, int x, int y) {
  return list.move(window, x, y);
}

}  // namespace velq::desktop
