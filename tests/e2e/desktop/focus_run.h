// A focus session's sessions over this display's background, window hiding and, when asked, its
// virtual desktops; our own windows, the window list and the programs are fakes.
#pragma once

#include <filesystem>
#include <memory>

#include "base/json.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_virtual_desktops.h"
#include "fakes/fake_window_list.h"
#include "focus/sessions.h"
#include "platform/background.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"

namespace velq::testing {

// Focus sessions; the display's virtual desktops when `own_desktops` (`desktops_over` when
// given), its background and window hiding unless others are given.
struct FocusRun {
  FocusRun(const std::filesystem::path& data, bool own_desktops,
           std::unique_ptr<platform::Background> over = nullptr,
           std::unique_ptr<platform::WindowHiding> hiding_over = nullptr,
           std::unique_ptr<platform::VirtualDesktops> desktops_over = nullptr)
      : background(over ? std::move(over) : platform::make_x11_background(data)),
        hiding(hiding_over ? std::move(hiding_over) : platform::make_x11_window_hiding()),
        desktops(!own_desktops  ? nullptr
                 : desktops_over ? std::move(desktops_over)
                                 : platform::make_x11_virtual_desktops()),
        sessions(focus::FocusPorts{app, control, windows, *hiding,
                                   desktops ? *desktops : no_desktops, *background, programs,
                                   clock, data, ptys}) {
    for (const char* label : {"focus", "pill", "cover"}) app.add(label);
    app.monitors = {fakes::whole_monitor({0, 0, 1280, 800})};
    no_desktops.unavailable = true;
    focus::FOCUS_SESSION.set(std::nullopt);
  }
  ~FocusRun() { focus::FOCUS_SESSION.set(std::nullopt); }
  Json start() {
    return sessions.focus_tool(
        parse_json(R"({"action":"start","plan":{"goal":"Write","minutes":30}})")->value);
  }

  fakes::FakeAppWindows app;
  fakes::FakeDesktop control;
  fakes::FakeWindowList windows;
  fakes::FakePrograms programs;
  fakes::FakeClock clock;
  fakes::FakePtyProbe ptys;
  fakes::FakeVirtualDesktops no_desktops;
  std::unique_ptr<platform::Background> background;
  std::unique_ptr<platform::WindowHiding> hiding;
  std::unique_ptr<platform::VirtualDesktops> desktops;
  focus::Sessions sessions;
};

}  // namespace velq::testing
