// The app windows of the desktop, the window in front, and the facts read of one window. Plain
// functions over the platform's window list; the only state is the caller's ExeCache.
// Thread: any (the window list serialises its own calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/geometry.h"
#include "platform/window_list.h"

namespace velq::desktop {

using platform::WindowId;

// Process id -> image path. Owned by one caller at a time; listings only add entries.
using ExeCache = std::unordered_map<std::uint32_t, std::string>;

struct AppWindow {
  std::string exe;    // image path of the owning process; empty when unreadable
  std::string title;  // as window_title gives it, untrimmed
  WindowId hwnd = 0;
  std::uint32_t pid = 0;
};

// A window's visible frame and the scale of other programs.
struct WindowFrame {
  Rect box;            // physical pixels; width and height are at least 41
  double scale = 1.0;  // never below 1.0
};

// The titles that windows report are cut at this many UTF-16 units.
inline constexpr std::size_t kTitleUnits = 511;

// The app windows, top of the stacking order first: managed, unowned, normal windows of other
// processes with a non-blank title; windows of other desktops only with `include_cloaked`. One
// snapshot of the desktop serves the whole listing.
std::vector<AppWindow> app_windows(platform::WindowList& list, ExeCache& cache,
                                   bool include_cloaked);

// An app window with the facts of the snapshot it was listed from.
struct ListedApp {
  AppWindow app;
  const platform::WindowFacts* facts = nullptr;  // points into the snapshot
};

// The app windows of `snapshot` by the rule of app_windows; `list` only reads image paths.
std::vector<ListedApp> app_windows_in(const platform::WindowSnapshot& snapshot,
                                      platform::WindowList& list, ExeCache& cache,
                                      bool include_cloaked);

// The window in front, whatever it is (also one of this program's own); none when none.
std::optional<AppWindow> front_window(platform::WindowList& list, ExeCache& cache);

// Through the cache; empty answers are not cached, so a later call tries again.
std::string process_image_name(platform::WindowList& list, std::uint32_t pid, ExeCache& cache);

// The title, at most kTitleUnits UTF-16 units.
std::string window_title(platform::WindowList& list, WindowId window);

// None when the frame cannot be read or is 40 pixels or less either way.
std::optional<WindowFrame> window_frame(platform::WindowList& list, WindowId window);

// Moves the frame's corner keeping size, stacking and focus; 0 or the system's error code.
int move_window(platform::WindowList& list, WindowId window, int x, int y);

}  // namespace velq::desktop
