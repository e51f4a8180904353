// The desktop control over the real window list, XTest and the clipboard service under openbox,
// with the fixture window program as the other application.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "desktop/clipboard_pastes.h"
#include "desktop/desktop.h"
#include "desktop/keyboard.h"
#include "desktop/listed_windows.h"
#include "desktop/window_actions.h"
#include "desktop/window_listing.h"
#include "desktop/window_records.h"
#include "e2e/desktop/desk_parts.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/fixture_program.h"
#include "fakes/address_space_limit.h"
#include "fakes/temp_dir.h"
#include "platform/http_client.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"
#include "shell/real_ports.h"
#include "tools/dispatch.h"
#include "tools/tool_context.h"
#include "unit/desktop/overlay_fakes.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace velq::desktop {
namespace {

using velq::testing::eventually;
using velq::testing::Fixture;

std::string run_text(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

struct Desk : testing::DeskParts {
  // Waits until the window manager manages the window, then puts it in front.
  bool managed_in_front(platform::WindowId w) {
    // A loaded manager can answer after one bring_to_front's own wait: asked again until then.
    return w != 0 && eventually([&] { return list->state(w).exists; }) &&
           eventually([&] { return actions.bring_to_front(w); });
  }
  std::optional<std::string> act(platform::WindowId w, std::string_view action) {
    ExeCache cache;
    return actions.window_action(w, action, cache);
  }
};

TEST(DesktopListingE2e, FilterOnTheWindowManager) {
  Desk desk;
  Fixture normal({"--title", "Listed normal"});
  const platform::WindowId parent = normal.window();
  ASSERT_TRUE(desk.managed_in_front(parent));
  char parent_id[32];
  std::snprintf(parent_id, sizeof parent_id, "0x%llx", static_cast<unsigned long long>(parent));
  Fixture transient({"--title", "Listed transient", "--transient-for", parent_id});
  Fixture utility({"--title", "Listed utility", "--type", "UTILITY"});
  Fixture skip({"--title", "Listed skip", "--skip-taskbar"});
  Fixture desktop_type({"--title", "Listed desktop", "--type", "DESKTOP"});
  Fixture no_pid({"--title", "Listed no pid", "--no-pid"});
  Fixture old_name({"--title", "Listed old name", "--wm-name-only"});
  Fixture blank({"--title", "   "});
  for (Fixture* f : {&transient, &utility, &skip, &desktop_type, &no_pid, &old_name, &blank}) {
    const platform::WindowId w = f->window();
    ASSERT_TRUE(w != 0 && eventually([&] { return desk.list->state(w).exists; }));
  }
  ExeCache cache;
  auto listed = app_windows(*desk.list, cache, false);
  auto find = [&](platform::WindowId w) -> const AppWindow* {
    for (const auto& a : listed) {
      if (a.hwnd == w) return &a;
    }
    return nullptr;
  };
  ASSERT_NE(find(parent), nullptr);
  EXPECT_EQ(find(parent)->pid, normal.pid());
  EXPECT_EQ(std::filesystem::path(find(parent)->exe).filename(), "velq_fixture_window");
  EXPECT_EQ(find(transient.window()), nullptr);
  EXPECT_EQ(find(utility.window()), nullptr);
  EXPECT_EQ(find(skip.window()), nullptr);
  EXPECT_EQ(find(desktop_type.window()), nullptr);
  EXPECT_EQ(find(blank.window()), nullptr);
  ASSERT_NE(find(no_pid.window()), nullptr);
  EXPECT_EQ(find(no_pid.window())->pid, no_pid.pid()) << "through the X-Resource extension";
  ASSERT_NE(find(old_name.window()), nullptr);
  EXPECT_EQ(find(old_name.window())->title, "Listed old name");
}

// The listing's one reading of the desktop says of every window what the single reads say, for
// a window that sets its pid and title the EWMH way and one that sets neither.
TEST(DesktopListingE2e, SnapshotAgreesWithSingleReads) {
  Desk desk;
  Fixture modern({"--title", "Snapshot modern", "--size", "300x200"});
  Fixture old({"--title", "Snapshot old", "--no-pid", "--wm-name-only"});
  ASSERT_TRUE(desk.managed_in_front(modern.window()));
  ASSERT_TRUE(eventually([&] { return desk.list->state(old.window()).exists; }));
  const platform::WindowSnapshot snapshot = desk.list->snapshot();
  EXPECT_EQ(snapshot.foreground, modern.window());
  std::vector<platform::WindowId> ids;
  for (const auto& f : snapshot.windows) ids.push_back(f.id);
  EXPECT_EQ(ids, desk.list->windows());
  for (const auto& f : snapshot.windows) {
    EXPECT_EQ(f.state, desk.list->state(f.id)) << f.id;
    EXPECT_EQ(f.pid, desk.list->pid(f.id)) << f.id;
    EXPECT_EQ(f.title, desk.list->title(f.id)) << f.id;
    EXPECT_EQ(f.frame, desk.list->frame_rect(f.id)) << f.id;
    EXPECT_EQ(f.client, desk.list->client_rect(f.id)) << f.id;
    EXPECT_EQ(f.monitor, desk.list->monitor_rect(f.id)) << f.id;
  }
  auto facts = [&](platform::WindowId w) -> const platform::WindowFacts* {
    for (const auto& f : snapshot.windows) {
      if (f.id == w) return &f;
    }
    return nullptr;
  };
  const auto* m = facts(modern.window());
  const auto* o = facts(old.window());
  ASSERT_TRUE(m && o);
  EXPECT_EQ(m->title, "Snapshot modern");
  EXPECT_EQ(m->pid, modern.pid());
  EXPECT_TRUE(m->state.exists && m->state.decorated && m->state.closable);
  EXPECT_EQ(m->client.width, 300);
  EXPECT_GT(m->frame.height, 200) << "the title bar";
  EXPECT_EQ(m->monitor, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(o->title, "Snapshot old");
  EXPECT_EQ(o->pid, old.pid()) << "through the X-Resource extension";
}

// An empty or mistyped _NET_WM_NAME counts as none, and so does a _NET_WM_PID that is not one
// 32-bit number: the listing then answers WM_NAME and the X-Resource pid, as the single reads do.
TEST(DesktopListingE2e, MalformedEwmhNameAndPidFallBack) {
  Desk desk;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom net_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  struct Case {
    const char* title;
    Atom name_type;
    const char* name;  // _NET_WM_NAME's bytes
    Atom pid_type;
    int pid_format;
    int pid_items;  // of the bytes "1234" (as 8-bit items) or of {1234, 5678} (as 32-bit)
  };
  const Case kCases[] = {
      {"Malformed empty", utf8, "", XA_CARDINAL, 32, 0},
      {"Malformed types", XA_STRING, "Wrong type", XA_STRING, 8, 4},
      {"Malformed sizes", utf8, "", XA_CARDINAL, 8, 4},
  };
  std::vector<std::unique_ptr<Fixture>> fixtures;
  for (const Case& c : kCases) {
    fixtures.push_back(std::make_unique<Fixture>(std::vector<std::string>{"--title", c.title}));
    const Window w = fixtures.back()->window();
    ASSERT_NE(w, 0u);
    XChangeProperty(d, w, net_name, c.name_type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.name),
                    static_cast<int>(std::strlen(c.name)));
    const long numbers[] = {1234, 5678};
    const char* digits = "1234";
    XChangeProperty(d, w, net_pid, c.pid_type, c.pid_format, PropModeReplace,
                    c.pid_format == 32 ? reinterpret_cast<const unsigned char*>(numbers)
                                       : reinterpret_cast<const unsigned char*>(digits),
                    c.pid_items);
  }
  XSync(d, False);
  for (const auto& f : fixtures) {
    const platform::WindowId w = f->window();
    ASSERT_TRUE(eventually([&] { return desk.list->state(w).exists; }));
  }
  const platform::WindowSnapshot snapshot = desk.list->snapshot();
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const platform::WindowId w = fixtures[i]->window();
    const platform::WindowFacts* found = nullptr;
    for (const auto& f : snapshot.windows) {
      if (f.id == w) found = &f;
    }
    ASSERT_NE(found, nullptr) << kCases[i].title;
    EXPECT_EQ(found->title, kCases[i].title);
    EXPECT_EQ(found->pid, fixtures[i]->pid()) << kCases[i].title << ": through the X-Resource extension";
    EXPECT_EQ(found->title, desk.list->title(w));
    EXPECT_EQ(found->pid, desk.list->pid(w));
  }
  XCloseDisplay(d);
}

// A window's _NET_WM_PID is its own claim: one naming another process (here this test's) is
// routed by the pid the X server knows for its client, in the listing and the single read alike.
TEST(DesktopListingE2e, TheServersPidOutranksTheWindowsClaim) {
  Desk desk;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Fixture claimant({"--title", "Claims another pid"});
  const Window w = claimant.window();
  ASSERT_NE(w, 0u);
  const long other = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&other), 1);
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return desk.list->state(w).exists; }));
  const platform::WindowSnapshot snapshot = desk.list->snapshot();
  const platform::WindowFacts* found = nullptr;
  for (const auto& f : snapshot.windows) {
    if (f.id == w) found = &f;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->pid, claimant.pid());
  EXPECT_EQ(desk.list->pid(w), claimant.pid());
  ExeCache cache;
  EXPECT_EQ(
      std::filesystem::path(process_image_name(*desk.list, desk.list->pid(w), cache)).filename(),
      "velq_fixture_window");
  XCloseDisplay(d);
}

// A client may rewrite the root's stacking list: here it names one window a thousand times, a
// window with huge titles and lists. One snapshot with no more than 512 MB of address space to
// spare still answers every entry (what is read and what waits in the queue stay bounded), and the
// title it holds is the start of the window's own.
TEST(DesktopListingE2e, SnapshotOfAHostileStackingListStaysBounded) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  const std::string title(1 << 20, 'x');
  auto text = [&](const char* name, Atom type) {
    XChangeProperty(d, w, XInternAtom(d, name, False), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  };
  text("_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  text("WM_NAME", XA_STRING);
  const std::vector<long> atoms(1 << 17, static_cast<long>(XA_ATOM));
  for (const char* name : {"_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_PROTOCOLS"}) {
    XChangeProperty(d, w, XInternAtom(d, name, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
  }
  const Atom stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* saved = nullptr;
  XGetWindowProperty(d, root, stacking, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count,
                     &after, &saved);
  const std::vector<long> hostile(1000, static_cast<long>(w));
  XChangeProperty(d, root, stacking, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hostile.data()),
                  static_cast<int>(hostile.size()));
  XSync(d, False);

  const pid_t child = fork();
  if (child == 0) {
    fakes::limit_address_space(512u << 20);
    auto list = platform::make_x11_window_list();
    const platform::WindowSnapshot snapshot = list->snapshot();
    bool right = snapshot.windows.size() == hostile.size();
    for (const auto& f : snapshot.windows) {
      right = right && f.id == w && !f.state.exists && f.title.size() >= 2048 &&
              title.starts_with(f.title);
    }
    _exit(right ? 0 : 3);
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  // The window manager may have rewritten the list meanwhile; then the run proved nothing.
  Atom now_type = 0;
  int now_format = 0;
  unsigned long now_count = 0, now_after = 0;
  unsigned char* now = nullptr;
  XGetWindowProperty(d, root, stacking, 0, 1 << 16, False, XA_WINDOW, &now_type, &now_format,
                     &now_count, &now_after, &now);
  const bool still_hostile =  // Xlib hands 32-bit items over in longs
      now && now_count == hostile.size() &&
      std::equal(hostile.begin(), hostile.end(), reinterpret_cast<const long*>(now));
  if (now) XFree(now);

  if (saved) {
    XChangeProperty(d, root, stacking, XA_WINDOW, 32, PropModeReplace, saved,
                    static_cast<int>(count));
    XFree(saved);
  } else {
    XDeleteProperty(d, root, stacking);
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  ASSERT_GT(child, 0);
  if (!still_hostile && WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "the window manager rewrote the stacking list during the snapshot";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exited " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
      << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(WindowsToolE2e, FrontFirstAndAGoneWindow) {
  Desk desk;
  Fixture back({"--title", "Tool back", "--size", "300x200"});
  Fixture front({"--title", "Tool front", "--size", "320x240"});
  ASSERT_TRUE(desk.managed_in_front(front.window()));
  ASSERT_TRUE(desk.managed_in_front(back.window()));
  Json answer = list_windows(*desk.list);
  ASSERT_GE(answer["windows"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["windows"][0]["id"], back.window());
  EXPECT_EQ(answer["windows"][0]["front"], true);
  EXPECT_EQ(answer["windows"][0]["title"], "Tool back");
  EXPECT_GE(answer["windows"][0]["width"].get<int>(), 300) << "outer rectangle";

  const platform::WindowId gone = front.window();
  front.end();
  ASSERT_TRUE(eventually([&] { return !desk.list->state(gone).exists; }));
  ExeCache cache;
  Json record = window_record(*desk.list, gone, cache);
  EXPECT_EQ(record["pid"], 0);
  EXPECT_EQ(record["width"], 0);
  EXPECT_EQ(record["title"], "");
}

TEST(WindowActionsE2e, OnOpenbox) {
  Desk desk;
  Fixture app({"--title", "Actions", "--size", "500x400"});
  const platform::WindowId w = app.window();
  ASSERT_TRUE(desk.managed_in_front(w));

  EXPECT_EQ(desk.act(w, "max"), std::nullopt);
  EXPECT_TRUE(desk.list->state(w).maximized);
  ExeCache cache;
  EXPECT_TRUE(window_record(*desk.list, w, cache)["zoomed"].get<bool>());
  EXPECT_EQ(desk.act(w, "restore"), std::nullopt);
  EXPECT_EQ(desk.act(w, "min"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return desk.actions.bring_to_front(w); })) << "un-minimised";

  const Rect work = desk.list->work_area(w);
  const int half = work.width / 2;
  EXPECT_EQ(desk.act(w, "left"), std::nullopt);
  EXPECT_TRUE(eventually([&] {
    const Rect r = read_window_rect(*desk.list, w);
    return r.x == work.x && r.width == half;
  }));
  EXPECT_EQ(desk.act(w, "right"), std::nullopt);
  EXPECT_EQ(read_window_rect(*desk.list, w).x, work.x + half);

  EXPECT_EQ(desk.act(w, "Max"), "Max is not a window action.");
  EXPECT_EQ(desk.act(w, "new"), "new is not a window action.");
  EXPECT_EQ(desk.act(w, "close"), std::nullopt);
}

TEST(WindowActionsE2e, CloseIgnoredOrNotOffered) {
  Desk desk;
  Fixture ignoring({"--title", "Keeps open", "--close", "ignore"});
  ASSERT_TRUE(desk.managed_in_front(ignoring.window()));
  EXPECT_EQ(desk.act(ignoring.window(), "close"), "It is still open (it may be asking to save).");

  // Without WM_DELETE_WINDOW and with a second window, the window manager would end both.
  Fixture two({"--title", "Two of one", "--close", "absent", "--count", "2"});
  ASSERT_TRUE(desk.managed_in_front(two.window(0)));
  ASSERT_TRUE(eventually([&] { return desk.list->state(two.window(1)).exists; }));
  EXPECT_EQ(desk.act(two.window(0), "close"), "It is still open (it may be asking to save).");
  EXPECT_TRUE(desk.list->state(two.window(1)).exists);

  // Without WM_DELETE_WINDOW but alone in its client: the window manager may end the client.
  Fixture alone({"--title", "Alone", "--close", "absent"});
  ASSERT_TRUE(desk.managed_in_front(alone.window()));
  EXPECT_EQ(desk.act(alone.window(), "close"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !desk.list->state(alone.window()).exists; }));
}

TEST(WindowActionsE2e, BrowserCopy) {
  fakes::TempDir dir;
  const auto copy = dir.path() / "chromium";
  std::filesystem::copy_file(VELQ_FIXTURE_WINDOW, copy);
  Desk desk;
  Fixture browser({"--title", "Browser page"}, copy.string());
  const platform::WindowId w = browser.window();
  ASSERT_TRUE(desk.managed_in_front(w));
  ExeCache cache;
  ASSERT_TRUE(is_browser_window(*desk.list, w, cache));

  EXPECT_EQ(desk.act(w, "full"), std::nullopt);
  EXPECT_TRUE(is_full_screen(*desk.list, w));
  EXPECT_EQ(desk.act(w, "full"), std::nullopt) << "already full screen";
  EXPECT_EQ(desk.act(w, "left"), std::nullopt);
  EXPECT_FALSE(is_full_screen(*desk.list, w));
  EXPECT_EQ(read_window_rect(*desk.list, w).x, desk.list->work_area(w).x);

  EXPECT_EQ(desk.act(w, "new"), std::nullopt);
  EXPECT_NE(browser.window(1), 0u);
}

TEST(KeyboardE2e, KeysAndTypedTextArriveInOrder) {
  fakes::TempDir dir;
  const auto log = dir.path() / "keys.log";
  Desk desk;
  Fixture app({"--title", "Typing", "--log", log.string()});
  ASSERT_TRUE(desk.managed_in_front(app.window()));
  ASSERT_TRUE(eventually([&] { return desk.list->focus_within(app.window()) != 0; }));

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  int min_code = 0, max_code = 0, per = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  auto keymap = [&] {
    KeySym* syms =
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per);
    XFree(syms);
    return out;
  };
  const std::vector<KeySym> before = keymap();

  const std::string text = "café ✓ 😀 АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШ";  // 25 letters off the keymap
  EXPECT_EQ(desk.keyboard.send_keys("ctrl+shift+t"), std::nullopt);
  desk.keyboard.type_text(text);

  std::vector<std::string> presses;
  std::string typed;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(log);
    presses.clear();
    typed.clear();
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, code, time, character;
      fields >> kind >> code >> time;
      std::getline(fields, character);
      if (!character.empty() && character[0] == ' ') character.erase(0, 1);
      if (kind == "press") {
        presses.push_back(code);
        typed += character;
      }
    }
    return typed.size() >= text.size();
  }));
  EXPECT_EQ(typed.substr(typed.size() - text.size()), text);
  ASSERT_GE(presses.size(), 3u);
  EXPECT_EQ(presses[0], std::to_string(XKeysymToKeycode(d, XK_Control_L)));
  EXPECT_EQ(presses[1], std::to_string(XKeysymToKeycode(d, XK_Shift_L)));
  EXPECT_EQ(presses[2], std::to_string(XKeysymToKeycode(d, XK_t)));
  EXPECT_EQ(desk.list->state(app.window()).exists, true);
  EXPECT_TRUE(velq::testing::within(std::chrono::seconds(3) + velq::testing::kDeskWait,
                                    [&] { return keymap() == before; }))
      << "spare keycodes put back about three seconds after the last send";
  XCloseDisplay(d);
}

// Pastes whose restores wait until the test runs them, so what a paste put on the clipboard is
// read before it is put back, however slowly a loaded machine starts the reader.
struct HeldRestores {
  explicit HeldRestores(testing::DeskParts& desk)
      : pastes(*desk.clipboard, system_clock(),
               [this](std::function<void()> task) { tasks.push_back(std::move(task)); }),
        keyboard(*desk.list, *desk.input, pastes, desk.routes, system_clock()) {}
  // Runs the restores started so far, in order (each waits its delay first).
  void restore() {
    for (auto& task : tasks) task();
    tasks.clear();
  }
  std::vector<std::function<void()>> tasks;
  ClipboardPastes pastes;
  Keyboard keyboard;
};

TEST(ClipboardE2e, UserTextBackAfterPastes) {
  if (run_text("command -v xclip").empty()) GTEST_SKIP() << "xclip is missing";
  Desk desk;
  HeldRestores held(desk);
  Fixture app({"--title", "Paste target"});
  ASSERT_TRUE(desk.managed_in_front(app.window()));
  const std::string read = "xclip -o -selection clipboard 2>/dev/null";

  run_text("printf user | xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(eventually([&] { return desk.clipboard->text() == "user"; }));
  held.keyboard.paste_text("pasted once", true);
  EXPECT_EQ(run_text(read), "pasted once") << "served to other clients";
  held.restore();
  EXPECT_TRUE(eventually([&] { return run_text(read) == "user"; })) << run_text(read);

  // The second paste begins while the first one's restore waits: it too puts the user's back.
  held.keyboard.paste_text("first of two", true);
  held.keyboard.paste_text("second of two", true);
  EXPECT_EQ(run_text(read), "second of two");
  held.restore();
  EXPECT_TRUE(eventually([&] { return run_text(read) == "user"; })) << run_text(read);

  // A big text goes to other clients in chunks.
  const std::string big(700 * 1024, 'x');
  ASSERT_TRUE(desk.clipboard->set_text(big));
  EXPECT_EQ(run_text(read), big);

  // Only files on the clipboard: they come back, and no text with them.
  run_text("printf 'file:///tmp/a' | xclip -selection clipboard -t text/uri-list >/dev/null 2>&1");
  ASSERT_TRUE(eventually([&] { return !desk.clipboard->text(); }));
  held.keyboard.paste_text("over files", true);
  EXPECT_EQ(desk.clipboard->text(), "over files");
  held.restore();
  EXPECT_TRUE(eventually([&] { return desk.clipboard->text() == std::nullopt; }));
  EXPECT_EQ(run_text("xclip -o -selection clipboard -t text/uri-list 2>/dev/null"), "file:///tmp/a");
  EXPECT_TRUE(desk.clipboard->clear());
}

TEST(ClipboardE2e, ReadsAnImageThatDecodes) {
  if (run_text("command -v xclip").empty()) GTEST_SKIP() << "xclip is missing";
  fakes::TempDir dir;
  const auto png = dir.path() / "icon.png";
  std::filesystem::copy_file(VELQ_ICON_PNG, png);
  Desk desk;
  run_text("xclip -selection clipboard -t image/png -i " + png.string() + " >/dev/null 2>&1");
  EXPECT_TRUE(eventually([&] { return desk.clipboard->has_readable_image(); }));
  EXPECT_EQ(desk.clipboard->text(), std::nullopt);

  std::ofstream(png, std::ios::binary) << "not an image";
  run_text("xclip -selection clipboard -t image/png -i " + png.string() + " >/dev/null 2>&1");
  EXPECT_TRUE(eventually([&] { return !desk.clipboard->has_readable_image(); }));
  EXPECT_TRUE(desk.clipboard->clear());  // xclip lets go and ends
}

// Another client that owns the clipboard and answers each request with `answer` (which writes
// the property and tells the requestor), on a thread of its own.
class RawOwner {
 public:
  using Answer = std::function<void(Display*, const XSelectionRequestEvent&)>;
  explicit RawOwner(Answer answer) : answer_(std::move(answer)) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(d_, False);
    thread_ = std::thread([this] {
      while (!stop_) {
        while (XPending(d_)) {
          XEvent e;
          XNextEvent(d_, &e);
          if (e.type == SelectionRequest) answer_(d_, e.xselectionrequest);
        }
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        poll(&p, 1, 50);
      }
    });
  }
  ~RawOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  static void reply(Display* d, const XSelectionRequestEvent& r, Atom type, int format,
                    const void* data, int count) {
    XChangeProperty(d, r.requestor, r.property, type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = r.property;
    n.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
    XFlush(d);
  }
  static void offer_utf8(Display* d, const XSelectionRequestEvent& r) {
    Atom list[] = {XInternAtom(d, "TARGETS", False), XInternAtom(d, "UTF8_STRING", False)};
    reply(d, r, XA_ATOM, 32, list, 2);
  }

 private:
  Answer answer_;
  Display* d_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ClipboardE2e, OwnersThatAnswerOutOfTurnOrInTheWrongFormat) {
  Desk desk;
  {
    // Text offered, then sent as 32-bit numbers: no text, not the numbers' bytes.
    RawOwner owner([](Display* d, const XSelectionRequestEvent& r) {
      if (r.target == XInternAtom(d, "TARGETS", False)) return RawOwner::offer_utf8(d, r);
      long numbers[] = {0x41424344, 0x45464748};
      RawOwner::reply(d, r, XA_INTEGER, 32, numbers, 2);
    });
    EXPECT_EQ(desk.clipboard->text(), std::nullopt);
  }
  {
    // The list of targets comes after the reader stopped waiting for it: the late answer is not
    // taken for the text's.
    RawOwner owner([](Display* d, const XSelectionRequestEvent& r) {
      if (r.target == XInternAtom(d, "TARGETS", False)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        return RawOwner::offer_utf8(d, r);
      }
      RawOwner::reply(d, r, XInternAtom(d, "UTF8_STRING", False), 8, "real", 4);
    });
    EXPECT_EQ(desk.clipboard->text(), "real");
  }
}

// A rich clipboard (an office program's or a browser's: text in several encodings, HTML, an
// image, a format of the program's own) comes back whole after pastes over it, every format
// with its bytes and type; the text we paste is marked for clipboard managers as a secret, and
// what comes back is not.
TEST(ClipboardE2e, EveryFormatOfTheUsersClipboardComesBack) {
  if (run_text("command -v xclip").empty()) GTEST_SKIP() << "xclip is missing";
  struct Format {
    std::string target;
    std::string type;
    std::string bytes;
    bool incremental = false;  // sent in chunks (INCR), as owners send large ones
  };
  std::string png(120 * 1024, '\0');
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7 % 251);
  png.replace(0, 8, "\x89PNG\r\n\x1a\n");
  const std::vector<Format> kFormats = {
      {"UTF8_STRING", "UTF8_STRING", "Grüße"},
      {"text/plain;charset=UTF-8", "text/plain;charset=UTF-8", "Grüße"},
      {"text/html", "text/html", "<b>Grüße</b>"},
      {"image/png", "image/png", png},
      {"application/x-openoffice-embed-source-xml;windows_formatname=\"Star Embed Source (XML)\"",
       "application/x-openoffice-embed-source-xml;windows_formatname=\"Star Embed Source (XML)\"",
       std::string("PK\x03\x04\0\0binary", 12)},
      {"STRING", "STRING",
       "Gr\xfc\xdf"
       "e"},
      {"text/rtf", "text/rtf", "{\\rtf1 Gr\\'fc\\'dfe}", true},
      {"application/x-empty-note", "application/x-empty-note", "", true},
  };
  Desk desk;
  HeldRestores held(desk);
  Fixture app({"--title", "Rich paste target"});
  ASSERT_TRUE(desk.managed_in_front(app.window()));
  {
    RawOwner owner([&](Display* d, const XSelectionRequestEvent& r) {
      if (r.target == XInternAtom(d, "TARGETS", False)) {
        std::vector<Atom> list = {XInternAtom(d, "TARGETS", False),
                                  XInternAtom(d, "TIMESTAMP", False)};
        for (const auto& f : kFormats) list.push_back(XInternAtom(d, f.target.c_str(), False));
        return RawOwner::reply(d, r, XA_ATOM, 32, list.data(), static_cast<int>(list.size()));
      }
      if (r.target == XInternAtom(d, "TIMESTAMP", False)) {
        long now = 1;
        return RawOwner::reply(d, r, XA_INTEGER, 32, &now, 1);
      }
      for (const auto& f : kFormats) {
        if (r.target != XInternAtom(d, f.target.c_str(), False)) continue;
        const Atom type = XInternAtom(d, f.type.c_str(), False);
        if (!f.incremental) {
          return RawOwner::reply(d, r, type, 8, f.bytes.data(), static_cast<int>(f.bytes.size()));
        }
        // Each chunk once the requestor has deleted the one before; a zero-length one ends.
        XSelectInput(d, r.requestor, PropertyChangeMask);
        const long size = static_cast<long>(f.bytes.size());
        RawOwner::reply(d, r, XInternAtom(d, "INCR", False), 32, &size, 1);
        auto deleted = [&] {
          return eventually([&] {
            XEvent e;
            while (XCheckWindowEvent(d, r.requestor, PropertyChangeMask, &e)) {
              if (e.xproperty.atom == r.property && e.xproperty.state == PropertyDelete) {
                return true;
              }
            }
            return false;
          });
        };
        for (const std::string& chunk : {f.bytes, std::string()}) {
          if (!deleted()) break;
          XChangeProperty(d, r.requestor, r.property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(chunk.data()),
                          static_cast<int>(chunk.size()));
          XFlush(d);
          if (chunk.empty()) break;
        }
        XSelectInput(d, r.requestor, NoEventMask);
        return;
      }
      RawOwner::reply(d, r, None, 8, nullptr, 0);
    });
    ASSERT_TRUE(eventually([&] { return desk.clipboard->text() == "Grüße"; }));
    // Each format read with the type it came in, the chunked ones too.
    const auto read = desk.clipboard->contents();
    ASSERT_TRUE(read);
    for (const auto& f : kFormats) {
      SCOPED_TRACE(f.target);
      const auto got =
          std::find_if(read->formats.begin(), read->formats.end(),
                       [&](const platform::ClipboardFormat& g) { return g.target == f.target; });
      ASSERT_NE(got, read->formats.end());
      EXPECT_EQ(got->bytes, f.bytes);
      EXPECT_EQ(got->type.empty() ? got->target : got->type, f.type);
      EXPECT_EQ(got->bits, 8);
    }
    held.keyboard.paste_text("pasted over it", true);
    EXPECT_EQ(run_text("xclip -o -selection clipboard 2>/dev/null"), "pasted over it");
  }
  held.restore();
  // The owner has gone; what we serve now is all it had.
  ASSERT_TRUE(eventually([&] { return desk.clipboard->text() == "Grüße"; }));
  fakes::TempDir dir;
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.target);
    const auto out = dir.path() / "format";
    run_text("timeout 10 xclip -o -selection clipboard -t '" + f.target + "' > " + out.string() +
             " 2>/dev/null");
    std::ifstream in(out, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), f.bytes);
  }
  const std::string targets = run_text("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
  EXPECT_EQ(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("TIMESTAMP"), std::string::npos) << "asked, not copied: " << targets;
  EXPECT_NE(targets.find("text/html"), std::string::npos) << targets;

  // A manager reads the hint of a text we paste before it records the text.
  ASSERT_TRUE(desk.clipboard->set_text("a password"));
  EXPECT_EQ(run_text("xclip -o -selection clipboard -t x-kde-passwordManagerHint 2>/dev/null"),
            "secret");
  EXPECT_EQ(run_text("xclip -o -selection clipboard 2>/dev/null"), "a password");
  EXPECT_TRUE(desk.clipboard->clear());
}

// An editor whose Ctrl+V scrolls gets the paste key it has, the text arrives, and the user's
// clipboard comes back.
TEST(ClipboardE2e, EmacsGetsItsPasteKey) {
  if (run_text("command -v emacs").empty() || run_text("command -v xclip").empty()) {
    GTEST_SKIP() << "emacs or xclip is missing";
  }
  fakes::TempDir dir;
  const auto out = dir.path() / "out";
  // Every change of the buffer is written out, so the test sees what was inserted.
  const std::string script =
      "HOME='" + dir.path().string() + "' exec emacs -Q '" + (dir.path() / "doc.txt").string() +
      "' --eval '(add-hook (quote after-change-functions) (lambda (&rest _) (write-region nil "
      "nil \"" + out.string() + "\" nil 0)) nil t)'";
  Desk desk;
  Fixture emacs({"-c", script}, "/bin/sh");
  platform::WindowId window = 0;
  ASSERT_TRUE(eventually([&] {
    for (auto w : desk.list->windows()) {
      for (const auto& name : desk.list->class_names(w)) {
        if (name == "Emacs") window = w;
      }
    }
    return window != 0;
  })) << "no emacs window";
  ASSERT_TRUE(desk.managed_in_front(window));
  run_text("printf user | xclip -selection clipboard >/dev/null 2>&1");
  ASSERT_TRUE(eventually([&] { return desk.clipboard->text() == "user"; }));
  EXPECT_EQ(desk.keyboard.paste_text("pasted into emacs", true), std::nullopt);
  std::string got;
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    got = text.str();
    return got == "pasted into emacs";
  })) << got;
  EXPECT_TRUE(eventually([&] { return desk.clipboard->text() == "user"; }));
  EXPECT_TRUE(desk.clipboard->clear());
}

// The clipboard tells which program asked for the text set last: a paste that took it, or a
// window whose program never did.
TEST(ClipboardE2e, TellsWhetherAWindowsProgramTookTheText) {
  Desk desk;
  Fixture app({"--title", "Never asks"});
  ASSERT_NE(app.window(), 0u);
  ASSERT_TRUE(desk.clipboard->set_text("to take"));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window asker = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSync(d, False);
  EXPECT_EQ(desk.clipboard->text_taken_by(asker), false);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // Asking for the list of formats takes nothing; asking for the text does.
  for (const char* target : {"TARGETS", "UTF8_STRING"}) {
    XConvertSelection(d, clipboard, XInternAtom(d, target, False), XInternAtom(d, "VELQ_T", False),
                      asker, CurrentTime);
    XFlush(d);
    bool answered = false;
    eventually([&] {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        answered = answered || e.type == SelectionNotify;
      }
      return answered;
    });
    ASSERT_TRUE(answered) << target;
    EXPECT_EQ(desk.clipboard->text_taken_by(asker), std::string(target) == "UTF8_STRING")
        << target;
  }
  EXPECT_EQ(desk.clipboard->text_taken_by(app.window()), false);
  EXPECT_EQ(desk.clipboard->text_taken_by(0), std::nullopt);
  // A new text has not been taken yet.
  ASSERT_TRUE(desk.clipboard->set_text("another"));
  EXPECT_EQ(desk.clipboard->text_taken_by(asker), false);
  // Once another client owns the clipboard (a manager that takes each copy over), a program
  // may have pasted the text from it: that cannot be told.
  XSetSelectionOwner(d, clipboard, asker, CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(
      eventually([&] { return desk.clipboard->text_taken_by(app.window()) == std::nullopt; }));
  XCloseDisplay(d);
  EXPECT_TRUE(desk.clipboard->clear());
}

// A client that asks the clipboard's owner for MULTIPLE with the given (target, property)
// pairs and reads back the pairs of the answer; none when the request is refused or unanswered.
class MultipleAsker {
 public:
  MultipleAsker() {
    d_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~MultipleAsker() { XCloseDisplay(d_); }
  Atom atom(const std::string& name) { return XInternAtom(d_, name.c_str(), False); }

  // `format` 32 is a proper pair list; another format is a malformed one.
  std::optional<std::vector<Atom>> ask(const std::vector<Atom>& pairs, int format = 32) {
    const Atom list = atom("VELQ_TEST_PAIRS");
    std::vector<long> longs(pairs.begin(), pairs.end());
    std::string bytes(pairs.size(), 'x');
    XChangeProperty(d_, window_, list, atom("ATOM_PAIR"), format, PropModeReplace,
                    format == 32 ? reinterpret_cast<unsigned char*>(longs.data())
                                 : reinterpret_cast<unsigned char*>(bytes.data()),
                    static_cast<int>(pairs.size()));
    XConvertSelection(d_, atom("CLIPBOARD"), atom("MULTIPLE"), list, window_, CurrentTime);
    XFlush(d_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type != SelectionNotify) continue;
        if (e.xselection.property == None) return std::nullopt;
        return read_atoms(list);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return std::nullopt;
  }

  std::vector<Atom> read_atoms(Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> out;
    XGetWindowProperty(d_, window_, property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data && format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::string text(Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, window_, property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::string out = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : "";
    if (data) XFree(data);
    return out;
  }

 private:
  Display* d_ = nullptr;
  Window window_ = 0;
};

TEST(ClipboardE2e, MultipleServesEachPairItCanAndRefusesWhatItCannot) {
  Desk desk;
  ASSERT_TRUE(desk.clipboard->set_text("served"));
  MultipleAsker asker;
  const Atom utf8 = asker.atom("UTF8_STRING"), a = asker.atom("VELQ_TEST_A"),
             b = asker.atom("VELQ_TEST_B"), c = asker.atom("VELQ_TEST_C");

  // A target not offered and a pair without a property come back as None; a trailing odd atom
  // is no pair.
  auto answer = asker.ask({utf8, a, asker.atom("image/x-nothing"), b, utf8, None, c});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<Atom>{utf8, a, asker.atom("image/x-nothing"), None, utf8, None}));
  EXPECT_EQ(asker.text(a), "served");

  // Pair lists that are none at all: refused whole.
  EXPECT_EQ(asker.ask({}), std::nullopt);
  EXPECT_EQ(asker.ask({utf8, a}, 8), std::nullopt);
  EXPECT_EQ(asker.ask({utf8}), std::nullopt);

  // A list far longer than the targets offered: the first pairs are served, the rest refused,
  // and the owner goes on answering.
  std::vector<Atom> many;
  for (int i = 0; i < 2000; ++i) {
    many.push_back(utf8);
    many.push_back(asker.atom("VELQ_TEST_P" + std::to_string(i)));
  }
  answer = asker.ask(many);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), many.size());
  EXPECT_EQ((*answer)[1], many[1]);
  EXPECT_EQ(answer->back(), static_cast<Atom>(None));
  EXPECT_EQ(asker.text(many[1]), "served");
  EXPECT_EQ(asker.text(many.back()), "");
  EXPECT_EQ(run_text("xclip -o -selection clipboard 2>/dev/null"), "served");
}

// A clipboard manager that takes the SAVE_TARGETS request and never answers it.
TEST(ClipboardE2e, HandOverToASilentManagerEndsAtItsLimit) {
  Display* d = XOpenDisplay(nullptr);
  const Window silent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False), silent, CurrentTime);
  XSync(d, False);
  {
    Desk desk;
    ASSERT_TRUE(desk.clipboard->set_text("kept"));
    const auto start = std::chrono::steady_clock::now();
    desk.clipboard->hand_to_manager(std::chrono::milliseconds(500));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(desk.clipboard->text(), "kept");  // still served
  }
  XCloseDisplay(d);
}

// The `windows` and `act` tools through the dispatcher, over the real desktop control.
class NoPointer final : public PointerDevice {
 public:
  std::optional<PointerPoint> position() override { return std::nullopt; }
  bool move_to(std::int32_t, std::int32_t) override { return false; }
  void button(PointerButton, bool) override {}
  void wheel(bool, std::uint32_t) override {}
};

TEST(DesktopToolsE2e, WindowsAndActThroughTheDispatcher) {
  Desk desk;
  Fixture app({"--title", "Dispatched"});
  ASSERT_TRUE(desk.managed_in_front(app.window()));
  BuddyAndOutline overlays;
  NoPointer pointer;
  ListedWindows listed(*desk.list);
  auto virtual_desktops = platform::make_x11_virtual_desktops();
  auto http = platform::make_http_client();
  auto control = make_desktop(DesktopPorts{overlays, pointer, listed, listed, *virtual_desktops,
                                           *desk.list, *desk.input, desk.pastes, desk.routes,
                                           system_clock(),
                                           Json{{"error", "?"}}, Json{{"error", "?"}}, *http});
  tools::ToolContext ctx;
  ctx.desktop = std::make_shared<shell::DesktopToolFront>(*control);

  Json windows = tools::pc_dispatch(ctx, "windows", Json::object());
  ASSERT_TRUE(windows.contains("windows")) << windows.dump();
  EXPECT_EQ(windows["windows"][0]["title"], "Dispatched");
  EXPECT_TRUE(windows["idle"].is_number_integer());

  Json act = tools::pc_dispatch(ctx, "act", Json{{"steps", Json::array()}});
  EXPECT_EQ(act["ok"], true) << act.dump();
  EXPECT_EQ(act["front"]["title"], "Dispatched");
  EXPECT_EQ(control->foreground_window(), app.window());

  // The fixture is no browser; the probe still names the node it would run the driver with.
  Json browsers = tools::pc_dispatch(ctx, "browsers", Json::object());
  EXPECT_EQ(browsers["browsers"], Json::array()) << browsers.dump();
  EXPECT_EQ(browsers["hasDriver"], false);
  EXPECT_FALSE(browsers["node"].get<std::string>().empty());
  Json browse = tools::pc_dispatch(ctx, "browse", Json{{"port", 64536}});
  EXPECT_EQ(browse["error"], "That port is out of range.") << browse.dump();
}

}  // namespace
}  // namespace velq::desktop
