// The `pointer` tool over the real pointer (XTest) on the test desktop: a fixture window logs
// the button events it gets, and the pointer goes back where it was after each call.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/input_pointer.h"
#include "desktop/pointer.h"
#include "platform/x11/x11_desktop.h"
#include "unit/desktop/overlay_fakes.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace velq::desktop {
namespace {

// A child process with one 1000 x 700 window that writes "at X Y" once mapped, then
// "press|release BUTTON X Y" (root coordinates) for each button event.
class ButtonLogWindow {
 public:
  ButtonLogWindow() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      run_child(fds[1]);
    }
    close(fds[1]);
    read_fd_ = fds[0];
  }
  ~ButtonLogWindow() {
    if (pid_ > 0) {  // a failed fork's -1 would name every process
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(read_fd_);
  }

  // The next line, waiting up to 3 s; empty on time-out.
  std::string next_line() {
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{read_fd_, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return {};
      char chunk[256];
      ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  [[noreturn]] static void run_child(int fd) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 1000, 700, 0, 0, 0x808080);
    XStoreName(d, w, "Button log");
    XSelectInput(d, w, ButtonPressMask | ButtonReleaseMask | ExposureMask);
    XMapWindow(d, w);
    bool placed = false;
    for (;;) {
      XEvent e;
      XNextEvent(d, &e);
      char line[96];
      int n = 0;
      if (e.type == Expose && !placed) {
        placed = true;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        n = std::snprintf(line, sizeof line, "at %d %d\n", x, y);
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        n = std::snprintf(line, sizeof line, "%s %u %d %d\n",
                          e.type == ButtonPress ? "press" : "release", e.xbutton.button,
                          e.xbutton.x_root, e.xbutton.y_root);
      }
      if (n > 0 && write(fd, line, static_cast<std::size_t>(n)) < 0) _exit(1);
    }
  }

  pid_t pid_ = 0;
  int read_fd_ = -1;
  std::string buffer_;
};

TEST(PointerE2E, ActionsLandWhereAskedAndThePointerComesBack) {
  ButtonLogWindow fixture;
  std::istringstream at(fixture.next_line());
  std::string word;
  int left = 0, top = 0;
  at >> word >> left >> top;
  ASSERT_EQ(word, "at");

  auto input = platform::make_x11_input();
  InputPointer device(*input);
  BuddyAndOutline windows;
  windows.windows.clear();  // no buddy: the pointer jumps
  BuddyState state;
  Pointer pointer(
      state, windows, [](std::int32_t, std::int32_t) { return std::optional(full_hd()); }, device,
      system_clock(), [](std::function<void()>) {});

  const int x = left + 300, y = top + 200;
  const int to_x = left + 600, to_y = top + 450;
  const std::string p = std::to_string(x) + " " + std::to_string(y);
  const std::string to = std::to_string(to_x) + " " + std::to_string(to_y);
  struct Case {
    Json args;
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {{{"action", "click"}}, {"press 1 " + p, "release 1 " + p}},
      {{{"action", "right"}}, {"press 3 " + p, "release 3 " + p}},
      {{{"action", "double"}}, {"press 1 " + p, "release 1 " + p, "press 1 " + p, "release 1 " + p}},
      {{{"action", "scroll"}, {"amount", 2}}, {"press 4 " + p, "release 4 " + p, "press 4 " + p,
                                                "release 4 " + p}},
      {{{"action", "scroll"}, {"amount", -1}}, {"press 5 " + p, "release 5 " + p}},
      {{{"action", "drag"}, {"toX", to_x}, {"toY", to_y}}, {"press 1 " + p, "release 1 " + to}},
  };
  const int home_x = left + 20, home_y = top + 20;
  for (const auto& c : kCases) {
    ASSERT_TRUE(input->move_pointer(home_x, home_y));
    Json args = c.args;
    args["x"] = x;
    args["y"] = y;
    Json answer = pointer.pointer_tool(args);
    EXPECT_EQ(answer["done"], true) << answer.dump();
    for (const auto& expected : c.events) EXPECT_EQ(fixture.next_line(), expected) << args.dump();
    auto back = input->pointer_position();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, home_x) << args.dump();
    EXPECT_EQ(back->y, home_y) << args.dump();
  }
}

TEST(PointerE2E, HugeValuesEndQuicklyAndStayOnTheScreen) {
  ButtonLogWindow fixture;
  std::istringstream at(fixture.next_line());
  std::string word;
  int left = 0, top = 0;
  at >> word >> left >> top;
  ASSERT_EQ(word, "at");

  auto input = platform::make_x11_input();
  InputPointer device(*input);
  BuddyAndOutline windows;
  windows.windows.clear();
  BuddyState state;
  Pointer pointer(
      state, windows, [](std::int32_t, std::int32_t) { return std::optional(full_hd()); }, device,
      system_clock(), [](std::function<void()>) {});
  const auto started = std::chrono::steady_clock::now();
  const Json answer = pointer.pointer_tool(
      Json{{"x", left + 300}, {"y", top + 200}, {"action", "scroll"}, {"amount", 1e9}});
  EXPECT_EQ(answer["done"], true) << answer.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(fixture.next_line(), "press 4 " + std::to_string(left + 300) + " " +
                                     std::to_string(top + 200));

  // Far past the edges (16-bit in the protocol): held at the screen's last pixel, not wrapped.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  for (const auto& [x, y, want_x, want_y] :
       {std::tuple{70000, 70000, width - 1, height - 1}, std::tuple{-70000, 40, 0, 40},
        std::tuple{2147483647, -2147483647 - 1, width - 1, 0}}) {
    ASSERT_TRUE(input->move_pointer(x, y));
    const auto p = input->pointer_position();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, want_x) << x;
    EXPECT_EQ(p->y, want_y) << y;
  }
}

}  // namespace
}  // namespace velq::desktop
