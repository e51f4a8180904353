// The desktop control over the real X11 back ends, as the application builds it: window list,
// input, clipboard, text routes, keyboard and window actions.
#pragma once

#include <memory>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/window_actions.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

namespace velq::testing {

struct DeskParts {
  std::unique_ptr<platform::WindowList> list = platform::make_x11_window_list();
  std::unique_ptr<platform::Input> input = platform::make_x11_input();
  std::unique_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard();
  desktop::ClipboardPastes pastes{*clipboard, system_clock()};
  std::unique_ptr<platform::PtyProbe> ptys = platform::make_posix_pty_probe();
  desktop::TextRoutes routes{*list, *ptys};
  desktop::Keyboard keyboard{*list, *input, pastes, routes, system_clock()};
  desktop::WindowActions actions{*list, keyboard, system_clock()};
};

}  // namespace velq::testing
