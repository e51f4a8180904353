// Figures of the desktop control on the test desktop: the windows tool over 30 windows of the
// fixture program, and typing 200 UTF-16 units (40 of them off the keymap) against the 3 ms
// pause per unit that typing must make.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/window_records.h"
#include "platform/x11/x11_desktop.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace

int main() {
  using namespace velq;
  auto list = platform::make_x11_window_list();
  auto input = platform::make_x11_input();
  auto clipboard = platform::make_x11_clipboard();
  desktop::ClipboardPastes pastes(*clipboard, system_clock());
  desktop::Keyboard keyboard(*list, *input, pastes, system_clock());

  const std::size_t before = list->windows().size();
  char program[] = VELQ_FIXTURE_WINDOW;
  char title[] = "--title", title_text[] = "Bench", count[] = "--count", thirty[] = "30";
  char* argv[] = {program, title, title_text, count, thirty, nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, program, &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) {
    std::fprintf(stderr, "the fixture program did not start\n");
    return 1;
  }
  for (int i = 0; i < 500 && list->windows().size() < before + 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::size_t listed = 0;
  std::vector<double> runs;
  for (int i = 0; i < 21; ++i) {
    auto start = Steady::now();
    Json answer = desktop::list_windows(*list);
    runs.push_back(ms_since(start));
    listed = answer["windows"].size();
  }
  std::sort(runs.begin(), runs.end());
  std::printf("list_windows over %zu windows: median %.2f ms, worst %.2f ms (goal < 10 ms)\n",
              listed, runs[runs.size() / 2], runs.back());

  std::string text;
  for (int i = 0; i < 160; ++i) text += static_cast<char>('a' + i % 26);
  for (char32_t c = 0x410; c < 0x410 + 40; ++c) append_utf8(text, c);  // Cyrillic, off the keymap
  auto start = Steady::now();
  keyboard.type_text(text);
  const double typed = ms_since(start);
  std::printf(
      "typing 200 units (40 off the keymap): %.1f ms, %.2fx the 600 ms of pauses "
      "(goal within 1.2x)\n",
      typed, typed / 600.0);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}
