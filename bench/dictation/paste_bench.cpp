// A dictation paste's time beyond its fixed pauses on the test desktop: the transcript is pasted
// into a GTK text window under the pointer through the real clipboard, window list and XTest
// injector; the figure is the paste's duration less its fixed 40 ms before the keys (the 600 ms
// restore runs on a thread of its own afterwards).
//   DISPLAY=:N paste_bench <velq_text_window> [runs]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/text_entry.h"
#include "dictation/paste.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

extern char** environ;

using namespace velq;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: paste_bench <velq_text_window> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  char title[] = "Velq paste bench";
  char* child_argv[] = {argv[1], title, nullptr};
  pid_t child = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&child, argv[1], &quiet, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return 1;

  auto list = platform::make_x11_window_list();
  auto input = platform::make_x11_input();
  auto clipboard = platform::make_x11_clipboard();
  desktop::ClipboardPastes pastes(*clipboard, system_clock());
  auto ptys = platform::make_posix_pty_probe();
  desktop::TextRoutes routes(*list, *ptys);
  dictation::ClipboardPaster paster(*list, *input, pastes, routes, system_clock());

  platform::WindowId fixture = 0;
  for (int i = 0; i < 300 && !fixture; ++i) {
    for (auto w : list->windows()) {
      if (list->title(w) == title) fixture = w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!fixture) {
    std::fprintf(stderr, "no fixture window\n");
    kill(child, SIGKILL);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto frame = list->frame_rect(fixture);
  input->move_pointer((frame.x + frame.right()) / 2, (frame.y + frame.bottom()) / 2);

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = Steady::now();
    auto pasted = paster.paste_into_target(std::nullopt, "benchmark text ");
    const auto end = Steady::now();
    if (!pasted) {
      std::fprintf(stderr, "run %d: %s\n", run, pasted.error().c_str());
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count() - 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the restore goes first
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("paste beyond its fixed pauses over %zu runs: median %.1f ms, min %.1f ms, max %.1f ms"
              " (goal: under 60 ms)\n",
              ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  std::fflush(stdout);
  std::_Exit(0);  // the clipboard's owner thread runs on
}
