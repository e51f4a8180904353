// The EWMH desktops service on the desktop in $DISPLAY, whichever manager runs it
// ($VELQ_TEST_WM: openbox, mutter-dynamic, gnome-shell, i3, ...): a new desktop where the
// manager makes one, the refusal path where it does not (the person's settings untouched), and
// ids that follow their desktops when another program adds one before ours.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/desktop/eventually.h"
#include "platform/virtual_desktops.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velq::platform {
namespace {

using velq::testing::eventually;

std::string test_wm() {
  const char* wm = std::getenv("VELQ_TEST_WM");
  return wm && *wm ? wm : "openbox";
}

// What a command prints, its last new line dropped; empty when it cannot run.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
    pclose(pipe);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The person's GNOME workspace settings, read under the run's own HOME.
std::string gnome_workspace_settings() {
  return output_of("gsettings get org.gnome.desktop.wm.preferences num-workspaces") + " " +
         output_of("gsettings get org.gnome.desktop.wm.preferences workspace-names");
}

// Raw EWMH on a connection of the test's own: what a pager or the manager's key bindings do.
class Pager {
 public:
  Pager() : d_(XOpenDisplay(nullptr)) {}
  ~Pager() {
    if (window_) XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  // A plain managed window.
  unsigned long map_window() {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 200, 150, 0, 0, 0x808080);
    XMapWindow(d_, window_);
    XSync(d_, False);
    return window_;
  }
  long cardinal(unsigned long w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data && n == 1) {
      value = static_cast<long>(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return value;
  }
  unsigned long root() { return DefaultRootWindow(d_); }
  long count() { return cardinal(root(), "_NET_NUMBER_OF_DESKTOPS"); }
  void send(unsigned long w, const char* type, long a0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = a0;
    e.xclient.data.l[1] = 2;
    XSendEvent(d_, DefaultRootWindow(d_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d_, False);
  }

 private:
  Display* d_;
  Window window_ = 0;
};

class WmDesktopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = desktops_->count();
    // A manager with no desktops at all (dwm): every call answers so.
    no_desktops_ = !n && n.error() == kNoDesktops;
    if (no_desktops_) return;
    ASSERT_TRUE(n) << n.error();
    start_count_ = *n;
    home_ = desktops_->current().value();
    settings_ = gnome_workspace_settings();
  }
  void TearDown() override {
    if (no_desktops_) return;
    (void)desktops_->switch_to(home_);
    for (const auto& id : made_) (void)desktops_->remove(id, home_);
    EXPECT_EQ(gnome_workspace_settings(), settings_) << "the person's settings changed";
  }
  std::unique_ptr<VirtualDesktops> desktops_ = make_x11_virtual_desktops();
  static constexpr const char* kNoDesktops = "the window manager has no virtual desktops";
  bool no_desktops_ = false;
  std::size_t start_count_ = 0;
  DesktopId home_;
  std::string settings_;
  std::vector<DesktopId> made_;
};

TEST_F(WmDesktopsTest, ANewDesktopOrTheRefusal) {
  const std::string wm = test_wm();
  if (no_desktops_) {
    EXPECT_FALSE(desktops_->makes_desktops());
    const auto made = desktops_->create();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), kNoDesktops);
    EXPECT_EQ(desktops_->current().error(), kNoDesktops);
    return;
  }
  Pager pager;
  const unsigned long window = pager.map_window();
  ASSERT_TRUE(eventually([&] { return desktops_->window_desktop(window).has_value(); }));

  if (wm == "i3" || wm == "mutter-dynamic") {
    // Asked once (plain mutter with dynamic workspaces: never asked); then known to refuse.
    EXPECT_FALSE(desktops_->create());
    EXPECT_FALSE(desktops_->makes_desktops());
    EXPECT_FALSE(desktops_->create());
    EXPECT_EQ(desktops_->count().value(), start_count_);
    return;
  }
  ASSERT_TRUE(desktops_->makes_desktops());
  // Where the window landed (the shell puts a new window on a workspace of its choosing).
  const auto home = desktops_->window_desktop(window).value().value();
  auto made = desktops_->create();
  ASSERT_TRUE(made) << made.error();
  made_.push_back(*made);
  ASSERT_TRUE(desktops_->rename(*made, "Browser Search-Velq"));
  auto list = desktops_->list().value();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().id, *made);
  EXPECT_EQ(list.back().name, "Browser Search-Velq");
  // Under the shell, its empty last workspace was taken.
  EXPECT_EQ(list.size(), wm == "gnome-shell" ? start_count_ : start_count_ + 1);
  ASSERT_TRUE(desktops_->move_window(window, *made));
  if (wm == "gnome-shell") {
    // A window on it makes the shell add another empty one after it.
    EXPECT_TRUE(eventually([&] { return desktops_->count().value_or(0) == start_count_ + 1; }));
    EXPECT_NE(desktops_->list().value().back().id, *made);
  }
  EXPECT_EQ(desktops_->window_desktop(window).value(), *made);

  EXPECT_NE(*made, home);
  const auto removed = desktops_->remove(*made, home);
  ASSERT_TRUE(removed) << removed.error();
  made_.clear();
  EXPECT_EQ(desktops_->window_desktop(window).value(), home);
  const auto left = desktops_->list().value();
  for (const auto& d : left) {
    EXPECT_NE(d.id, *made);
    EXPECT_NE(d.name, "Browser Search-Velq");
  }
}

// Another program adds a desktop just before ours, the way openbox's AddDesktop does: one more
// desktop, and the windows of ours and later ones move up one. Then one before ours goes.
TEST_F(WmDesktopsTest, IdsFollowTheirDesktopsThroughInsertionsAndRemovals) {
  if (test_wm() == "gnome-shell") GTEST_SKIP() << "the shell adds and drops desktops itself";
  if (no_desktops_) GTEST_SKIP() << "the manager has no desktops";
  Pager pager;
  const unsigned long window = pager.map_window();
  ASSERT_TRUE(eventually([&] { return desktops_->window_desktop(window).has_value(); }));
  auto ours = desktops_->create();
  if (!ours && !desktops_->makes_desktops()) GTEST_SKIP() << "the manager makes no desktops";
  ASSERT_TRUE(ours) << ours.error();
  made_.push_back(*ours);
  ASSERT_TRUE(desktops_->rename(*ours, "Focus: follow"));
  ASSERT_TRUE(desktops_->move_window(window, *ours));
  const auto before = desktops_->list().value();
  const long at = long(before.size()) - 1;

  pager.send(pager.root(), "_NET_NUMBER_OF_DESKTOPS", at + 2);
  ASSERT_TRUE(eventually([&] { return pager.count() == at + 2; }));
  pager.send(window, "_NET_WM_DESKTOP", at + 1);
  ASSERT_TRUE(eventually([&] { return pager.cardinal(window, "_NET_WM_DESKTOP") == at + 1; }));

  auto after = desktops_->list().value();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after[at + 1].id, *ours);
  EXPECT_EQ(after[at + 1].name, "Focus: follow");
  EXPECT_NE(after[at].id, *ours);
  EXPECT_NE(after[at].name, "Focus: follow");
  for (long i = 0; i < at; ++i) EXPECT_EQ(after[i].id, before[i].id) << i;
  EXPECT_EQ(desktops_->window_desktop(window).value(), *ours);
  made_.push_back(after[at].id);

  // The one inserted goes again, removed by the pager: ours keeps its id.
  pager.send(window, "_NET_WM_DESKTOP", at);
  ASSERT_TRUE(eventually([&] { return pager.cardinal(window, "_NET_WM_DESKTOP") == at; }));
  pager.send(pager.root(), "_NET_NUMBER_OF_DESKTOPS", at + 1);
  ASSERT_TRUE(eventually([&] { return pager.count() == at + 1; }));
  after = desktops_->list().value();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[at].id, *ours);
  EXPECT_EQ(after[at].name, "Focus: follow");
  made_.pop_back();

  // The end removes our desktop and switches home, and nothing else.
  ASSERT_TRUE(desktops_->switch_to(*ours));
  ASSERT_TRUE(desktops_->remove(*ours, home_));
  made_.clear();
  EXPECT_EQ(desktops_->current().value(), home_);
  EXPECT_EQ(desktops_->window_desktop(window).value(), home_);
  after = desktops_->list().value();
  ASSERT_EQ(after.size(), before.size() - 1);
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id) << i;
}

}  // namespace
}  // namespace velq::platform
