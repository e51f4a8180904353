// The EWMH desktops service under openbox on the test desktop.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "e2e/desktop/eventually.h"
#include "platform/virtual_desktops.h"
#include "unit/tools/screenshot_xvfb.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace velq::platform {
namespace {

using velq::testing::eventually;

// A plain managed window of this test, mapped and listed by the window manager.
class TestWindow {
 public:
  TestWindow() : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 150, 0, 0,
                                  0x808080);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~TestWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  DesktopWindow id() const { return window_; }

 private:
  Display* display_;
  Window window_;
};

class VirtualDesktopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = desktops_->count();
    ASSERT_TRUE(n) << n.error();
    start_count_ = *n;
    auto current = desktops_->current();
    ASSERT_TRUE(current);
    home_ = *current;
  }
  void TearDown() override {
    (void)desktops_->switch_to(home_);
    while (desktops_->count().value_or(0) > start_count_) {
      auto list = desktops_->list();
      if (!list || !desktops_->remove(list->back().id, home_)) break;
    }
  }
  std::unique_ptr<VirtualDesktops> desktops_ = make_x11_virtual_desktops();
  std::size_t start_count_ = 0;
  DesktopId home_;
};

TEST_F(VirtualDesktopsTest, IdsLastAcrossReadsAndInstances) {
  auto first = desktops_->list();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), start_count_);
  EXPECT_NE(desktop_id_text(first->front().id), std::string(32, '0'));
  EXPECT_EQ(desktops_->list()->front().id, first->front().id);
  // Another instance on another thread (a connection of its own), as after a restart.
  std::vector<VirtualDesktop> again;
  std::thread([&] { again = make_x11_virtual_desktops()->list().value(); }).join();
  ASSERT_EQ(again.size(), first->size());
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].id, (*first)[i].id);
}

// Any client can write the root's desktop count: an absurd one is refused, not allocated for.
TEST_F(VirtualDesktopsTest, AnAbsurdDesktopCountIsRefused) {
  const std::string count = std::to_string(start_count_);
  ASSERT_EQ(std::system("xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c "
                        "-set _NET_NUMBER_OF_DESKTOPS 4000000000"), 0);
  const bool refused = !desktops_->count() && !desktops_->list();
  ASSERT_EQ(std::system(("xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set "
                         "_NET_NUMBER_OF_DESKTOPS " + count).c_str()), 0);
  EXPECT_TRUE(refused);
  EXPECT_EQ(desktops_->count().value_or(0), start_count_);
}

TEST_F(VirtualDesktopsTest, CreateRenameSwitchMoveAndPin) {
  TestWindow window;
  ASSERT_TRUE(eventually([&] { return desktops_->window_desktop(window.id()).has_value(); }));
  auto made = desktops_->create();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(desktops_->rename(*made, "Browser Search-Velq"));
  auto list = desktops_->list().value();
  ASSERT_EQ(list.size(), start_count_ + 1);
  EXPECT_EQ(list.back().id, *made);
  EXPECT_EQ(list.back().name, "Browser Search-Velq");
  // The name we gave is kept as ours; a desktop we never named has none.
  EXPECT_EQ(list.back().own, "Browser Search-Velq");
  EXPECT_EQ(list.front().own, "");

  ASSERT_TRUE(desktops_->move_window(window.id(), *made));
  EXPECT_EQ(desktops_->window_desktop(window.id()).value(), *made);
  ASSERT_TRUE(desktops_->switch_to(*made));
  EXPECT_EQ(desktops_->current().value(), *made);
  ASSERT_TRUE(desktops_->pin(window.id()));
  EXPECT_EQ(desktops_->window_desktop(window.id()).value(), std::nullopt);
  EXPECT_FALSE(desktops_->move_window(0x7fffff0, *made));  // no such window

  // A desktop made again after removal gets a new id.
  ASSERT_TRUE(desktops_->remove(*made, home_));
  auto remade = desktops_->create();
  ASSERT_TRUE(remade);
  EXPECT_NE(*remade, *made);
}

TEST_F(VirtualDesktopsTest, RemovingAMiddleDesktopKeepsTheOthers) {
  auto a = desktops_->create(), b = desktops_->create(), c = desktops_->create();
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(desktops_->rename(*a, "A") && desktops_->rename(*b, "B") && desktops_->rename(*c, "C"));
  TestWindow on_b, on_c;
  ASSERT_TRUE(eventually([&] { return desktops_->window_desktop(on_c.id()).has_value(); }));
  ASSERT_TRUE(desktops_->move_window(on_b.id(), *b));
  ASSERT_TRUE(desktops_->move_window(on_c.id(), *c));
  ASSERT_TRUE(desktops_->switch_to(*b));

  ASSERT_TRUE(desktops_->remove(*b, *a));
  auto list = desktops_->list().value();
  ASSERT_EQ(list.size(), start_count_ + 2);
  EXPECT_EQ(list[start_count_].id, *a);
  EXPECT_EQ(list[start_count_].name, "A");
  EXPECT_EQ(list[start_count_ + 1].id, *c);
  EXPECT_EQ(list[start_count_ + 1].name, "C");
  EXPECT_EQ(desktops_->window_desktop(on_b.id()).value(), *a);
  EXPECT_EQ(desktops_->window_desktop(on_c.id()).value(), *c);
  EXPECT_EQ(desktops_->current().value(), *a);
  EXPECT_FALSE(desktops_->remove(*a, *a));
}

// The window manager's pid when the test desktop started it (its pid is among $DESK_RUN's
// files); 0 otherwise, as it is not ours to stop.
pid_t own_manager_pid() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const auto cardinal = [&](Window w, const char* name, Atom type) -> unsigned long {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format,
                           &count, &after, &data) == Success && data && count == 1 && format == 32)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  };
  const Window check = cardinal(DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // The server knows which client made the check window, and that client's pid.
  pid_t pid = 0;
  XResClientIdSpec spec{check, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (check && XResQueryClientIds(d, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count; ++i) {
      if (pid_t p = XResGetClientPid(&ids[i]); p > 0) pid = p;
    }
    XResClientIdsDestroy(count, ids);
  }
  XCloseDisplay(d);
  const char* run = std::getenv("DESK_RUN");
  if (!pid || !run) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(run)) {
    if (entry.path().extension() != ".pid") continue;
    std::ifstream file(entry.path());
    pid_t listed = 0;
    if (file >> listed && listed == pid) return pid;
  }
  return 0;
}

// A manager starved on a busy machine answers late: its late answer is still taken, and it is
// not taken for one that refuses new desktops.
TEST_F(VirtualDesktopsTest, AManagerThatAnswersLateIsWaitedFor) {
  const pid_t manager = own_manager_pid();
  if (!manager) GTEST_SKIP() << "the window manager is not one the test desktop started";
  ASSERT_EQ(kill(manager, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{manager};
  auto made = std::async(std::launch::async, [&] { return desktops_->create(); });
  // Stopped well past a couple of seconds, the manager has not answered: the request waits.
  ASSERT_EQ(made.wait_for(std::chrono::seconds(3)), std::future_status::timeout)
      << "gave up on a manager that had not answered yet";
  ASSERT_EQ(kill(manager, SIGCONT), 0);
  auto first = made.get();
  ASSERT_TRUE(first) << first.error();
  auto second = desktops_->create();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(desktops_->count().value_or(0), start_count_ + 2);
}

TEST(VirtualDesktopsNoWmTest, EveryCallFailsAtOnce) {
  testing::PrivateXvfb bare(320, 240);
  ASSERT_FALSE(bare.display().empty());
  // The tests after this one in the process keep the test desktop.
  const std::string desk = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  struct Back {
    const std::string& desk;
    ~Back() { setenv("DISPLAY", desk.c_str(), 1); }
  } back{desk};
  setenv("DISPLAY", bare.display().c_str(), 1);
  std::thread([] {
    auto desktops = make_x11_virtual_desktops();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktops->count());
    EXPECT_FALSE(desktops->list());
    EXPECT_FALSE(desktops->create());
    EXPECT_FALSE(desktops->current());
    EXPECT_FALSE(desktops->pin(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  }).join();
}

}  // namespace
}  // namespace velq::platform
