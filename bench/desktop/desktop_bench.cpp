// Figures of the desktop control on the test desktop: the windows tool over 30 windows of the
// fixture program beside the X server's own floor (one bare round trip, and how many one listing
// makes), and typing 200 UTF-16 units (40 of them off the active layout) against the 3 ms pause
// per unit that typing must make, in us and in the second group of us,ru; the keymap notices a
// send of 60 distinct characters off the layout makes, and the window manager's time busy after.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/keyboard.h"
#include "desktop/window_records.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_client_backlog.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_properties.h"

// Last: Xlib's macros would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A relay between one X client and the display it names, counting the client's waits: each
// time the server answers after the client has sent, one round trip. Listens on the abstract
// socket of a display number it locks the way X servers do, so no server takes that number.
class RoundTripRelay {
 public:
  explicit RoundTripRelay(const char* display) {
    const char* colon = display ? std::strrchr(display, ':') : nullptr;
    if (!colon) return;
    server_path_ = "/tmp/.X11-unix/X" + std::to_string(std::atoi(colon + 1));
    for (int n = 7000 + getpid() % 500; n < 8000 && number_ < 0; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
      if (fd < 0) continue;
      char text[16];
      std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      (void)!write(fd, text, 11);
      close(fd);
      listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(at.sun_path + 1, name.data(), name.size());
      const socklen_t size = offsetof(sockaddr_un, sun_path) + 1 + name.size();
      if (bind(listener_, reinterpret_cast<sockaddr*>(&at), size) == 0 && listen(listener_, 1) == 0) {
        number_ = n;
        lock_ = lock;
      } else {
        close(listener_);
        listener_ = -1;
        unlink(lock.c_str());
      }
    }
    if (number_ >= 0) relay_ = std::thread([this] { run(); });
  }
  ~RoundTripRelay() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (listener_ >= 0) close(listener_);
    if (!lock_.empty()) unlink(lock_.c_str());
  }

  std::string display() const { return number_ < 0 ? std::string() : ":" + std::to_string(number_); }
  int round_trips() const { return turns_; }
  void reset() { turns_ = 0; }

 private:
  void run() {
    pollfd wait_client{listener_, POLLIN, 0};
    while (!stop_ && poll(&wait_client, 1, 100) <= 0) {
    }
    if (stop_) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, server_path_.data(), server_path_.size());
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
    bool client_spoke = false;
    char buffer[1 << 16];
    while (!stop_) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(ends, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          stop_ = true;
          break;
        }
        if (i == 0) {
          client_spoke = true;
        } else if (client_spoke) {
          client_spoke = false;
          ++turns_;
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = write(ends[1 - i].fd, buffer + sent, n - sent);
          if (w <= 0) break;
          sent += w;
        }
      }
    }
    close(client);
    close(server);
  }

  std::string server_path_, lock_;
  int number_ = -1;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> turns_{0};
  std::thread relay_;
};

// One bare round trip on the display (a request that only asks for its reply), median of many.
double bare_round_trip_ms() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  std::vector<double> runs;
  for (int i = 0; i < 200; ++i) {
    auto start = Steady::now();
    XSync(d, False);
    runs.push_back(ms_since(start));
  }
  XCloseDisplay(d);
  return median(runs);
}

// Types 200 UTF-16 units into the focused window against the 3 ms pause per unit.
void type_figure(velq::desktop::Keyboard& keyboard, const char* layout, const std::string& text) {
  auto start = Steady::now();
  keyboard.type_text(text);
  const double typed = ms_since(start);
  std::printf(
      "typing 200 units in %s (40 off the active layout): %.1f ms, %.2fx the 600 ms of pauses "
      "(goal within 1.2x)\n",
      layout, typed, typed / 600.0);
}

// The window manager's process, by the server's word on its check window; 0 when none.
std::uint32_t window_manager_pid(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success || !data) {
    return 0;
  }
  const Window window = count == 1 ? *reinterpret_cast<Window*>(data) : 0;
  XFree(data);
  return window ? velq::platform::x11_client_pid(d, window) : 0;
}

// How long after now the process stays busy: idle once it has read all, waits for input and
// has not run between two looks 10 ms apart. -1 when it cannot be watched or stays busy 60 s.
double busy_ms(std::uint32_t pid) {
  const auto start = Steady::now();
  std::uint64_t last_ran = ~std::uint64_t{0};
  while (ms_since(start) < 60000) {
    const auto backlog = velq::platform::x11_client_backlog(pid);
    if (!backlog) return -1;
    if (!backlog->stopped && backlog->unread == 0 && backlog->waiting_for_input &&
        backlog->ran_ns == last_ran) {
      return std::max(0.0, ms_since(start) - 10);
    }
    last_ran = backlog->ran_ns;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Types 60 distinct characters off every layout (more than there are spare keycodes) and
// counts the keymap notices every client gets, until the spare keycodes are cleared again,
// and how long the window manager stays busy after the send.
void keymap_notice_figure(velq::desktop::Keyboard& keyboard) {
  // A client that does not use XKB gets the core notices.
  XkbIgnoreExtension(True);
  Display* core = XOpenDisplay(nullptr);
  XkbIgnoreExtension(False);
  Display* xkb = XOpenDisplay(nullptr);
  if (!core || !xkb) return;
  int xkb_event = 0, opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(xkb, &opcode, &xkb_event, &error, &major, &minor)) return;
  XkbSelectEvents(xkb, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
  XSync(core, False);
  XSync(xkb, False);
  const std::uint32_t wm = window_manager_pid(core);
  std::string text;
  for (char32_t c = 0x4e00; c < 0x4e00 + 60; ++c) velq::append_utf8(text, c);
  keyboard.type_text(text);
  const double wm_busy = wm ? busy_ms(wm) : -1;
  // The spare keycodes are cleared a few seconds after the send.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  XSync(core, False);
  XSync(xkb, False);
  int core_notices = 0, xkb_notices = 0;
  while (XPending(core) > 0) {
    XEvent event;
    XNextEvent(core, &event);
    if (event.type == MappingNotify) ++core_notices;
  }
  while (XPending(xkb) > 0) {
    XEvent event;
    XNextEvent(xkb, &event);
    if (event.type == xkb_event &&
        reinterpret_cast<const XkbEvent*>(&event)->any.xkb_type == XkbMapNotify) {
      ++xkb_notices;
    }
  }
  std::printf(
      "typing 60 distinct CJK characters: %d core keymap notices, %d XKB map notices (goal a few "
      "per batch of spare keys and one clear); the window manager busy %.0f ms after the send "
      "(goal < 500 ms; -1: not watched)\n",
      core_notices, xkb_notices, wm_busy);
  XCloseDisplay(core);
  XCloseDisplay(xkb);
}

}  // namespace

int main() {
  using namespace velq;
  auto list = platform::make_x11_window_list();
  auto input = platform::make_x11_input();
  auto clipboard = platform::make_x11_clipboard();
  desktop::ClipboardPastes pastes(*clipboard, system_clock());
  auto ptys = platform::make_posix_pty_probe();
  desktop::TextRoutes routes(*list, *ptys);
  desktop::Keyboard keyboard(*list, *input, pastes, routes, system_clock());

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
  // The window manager is still framing and placing the new windows: wait until two listings
  // 100 ms apart agree, so the runs measure the listing and not the manager's start-up work.
  Json settled = desktop::list_windows(*list)["windows"];
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Json now = desktop::list_windows(*list)["windows"];
    if (now == settled) break;
    settled = std::move(now);
  }
  std::size_t listed = 0;
  std::vector<double> runs;
  for (int i = 0; i < 101; ++i) {
    auto start = Steady::now();
    Json answer = desktop::list_windows(*list);
    runs.push_back(ms_since(start));
    listed = answer["windows"].size();
  }
  std::sort(runs.begin(), runs.end());
  const double trip = bare_round_trip_ms();
  int trips = -1;
  {
    RoundTripRelay relay(std::getenv("DISPLAY"));
    if (!relay.display().empty()) {
      auto relayed = platform::make_x11_window_list(relay.display());
      (void)desktop::list_windows(*relayed);  // connects
      relay.reset();
      (void)desktop::list_windows(*relayed);
      trips = relay.round_trips();
    }
  }
  std::printf(
      "list_windows over %zu windows: median %.2f ms, worst %.2f ms (goal < 3 ms); one listing "
      "makes %d round trips, one bare round trip takes %.3f ms (floor %.2f ms)\n",
      listed, runs[runs.size() / 2], runs.back(), trips, trip, trips * trip);

  // us, then us,ru with the second group locked: 160 characters on the active layout and 40
  // (distinct) off it, put on spare keycodes.
  std::string us_text;
  for (int i = 0; i < 160; ++i) us_text += static_cast<char>('a' + i % 26);
  for (char32_t c = 0x410; c < 0x410 + 40; ++c) append_utf8(us_text, c);  // Cyrillic
  std::string ru_text;
  for (int i = 0; i < 160; ++i) append_utf8(ru_text, static_cast<char32_t>(0x430 + i % 32));
  for (char c = 'A'; c <= 'Z'; ++c) ru_text += c;  // Latin, off the Russian group
  for (char c = 'a'; c < 'a' + 14; ++c) ru_text += c;
  type_figure(keyboard, "us", us_text);
  if (std::system("setxkbmap -layout us,ru") == 0) {
    Display* d = XOpenDisplay(nullptr);
    if (d) {
      XkbLockGroup(d, XkbUseCoreKbd, 1);
      XSync(d, False);
    }
    type_figure(keyboard, "us,ru in group 2", ru_text);
    if (d) {
      XkbLockGroup(d, XkbUseCoreKbd, 0);
      XCloseDisplay(d);
    }
    if (std::system("setxkbmap -layout us") != 0) std::printf("setxkbmap did not restore us\n");
  } else {
    std::printf("typing in group 2: setxkbmap is missing\n");
  }
  keymap_notice_figure(keyboard);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}
