// Windows as the agent tools report them (WindowEntry), the two questions the window steps ask
// of a window, and the `windows` tool. Plain functions over the platform's window list.
// Thread: any (the window list serialises its own calls).
#pragma once

#include "base/geometry.h"
#include "base/json.h"
#include "desktop/window_listing.h"
#include "platform/window_list.h"

namespace velq::desktop {

// The outer rectangle (the frame with the window manager's decorations); all zeros when the
// window cannot be read.
Rect read_window_rect(platform::WindowList& list, WindowId window);

// In the window manager's full-screen state. Under a manager without that state (no EWMH): the
// window covers its monitor, exactly or past its edges without a title bar drawn by the manager.
bool is_full_screen(platform::WindowList& list, WindowId window);

// True when the window's program is one of the window steps' browsers; false when its image
// path cannot be read.
bool is_browser_window(platform::WindowList& list, WindowId window, ExeCache& cache);

// The WindowEntry of any handle (a stale or null one gives zeros, empty texts and false), keys
// app, full, height, id, minimized, pid, title, width, x, y, zoomed.
Json window_record(platform::WindowList& list, WindowId window, ExeCache& cache);

// The `windows` tool's answer: {"idle": ms since the last input, "windows": the app windows of
// at least 120 x 80, each with `front`, the one in front first}.
Json list_windows(platform::WindowList& list);

}  // namespace velq::desktop
