// One focus watcher pass over 30 in-process windows (a locked page in front), on plain passes
// and on sweep passes, so the figures are the watcher's own work without X round trips.
//   focus_watch_bench   prints the mean microseconds per pass of each kind and the goals
#include <chrono>
#include <cstdio>

#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_virtual_desktops.h"
#include "fakes/fake_window_list.h"
#include "fakes/temp_dir.h"
#include "focus/sessions.h"

using namespace velq;

int main() {
  fakes::TempDir dir;
  fakes::FakeClock clock;
  fakes::FakeAppWindows app;
  fakes::FakeDesktop control;
  fakes::FakeWindowList windows;
  fakes::FakeWindowHiding hiding;
  fakes::FakeVirtualDesktops desktops;
  fakes::FakeBackground background;
  fakes::FakePrograms programs;
  fakes::FakePtyProbe ptys;
  desktops.unavailable = true;
  for (std::uint32_t i = 1; i <= 30; ++i) {
    windows.add(i, fakes::FakeWindow{.pid = i, .title = "Page " + std::to_string(i) + " - Chromium",
                                     .frame = {0, 0, 800, 600}});
    windows.set_image(i, i % 3 ? "/usr/lib/chromium/chromium" : "/usr/bin/gedit");
  }
  windows.set_foreground(1);
  focus::Sessions sessions(focus::FocusPorts{app, control, windows, hiding, desktops, background,
                                             programs, clock, dir.path(), ptys});
  sessions.focus_tool(parse_json(R"({"action":"start","plan":{"goal":"Write","minutes":600,
      "locked":["Page 1","Reddit","YouTube"],"open":["Docs"],"apps":["slack"]}})")->value);
  desktop::ExeCache cache;
  const auto time_passes = [&](std::uint64_t first, std::uint64_t step) {
    constexpr int kPasses = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i) sessions.focus_tick(cache, first + step * i);
    const auto spent = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(spent).count() / kPasses;
  };
  std::printf("plain pass: %.1f us (goal under 2000 us)\n", time_passes(1, 2));
  std::printf("sweep pass: %.1f us (goal under 10000 us)\n", time_passes(4, 4));
  return 0;
}
