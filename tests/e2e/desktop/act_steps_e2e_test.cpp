// The act steps over the real window list, input and program starts under openbox: apps
// launched from a temporary menu come to the front, a program without a window is reported, real
// frames are put side by side, and an address goes into the fixture browser's address bar.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "base/clock.h"
#include "desktop/act.h"
#include "desktop/act_steps.h"
#include "desktop/keyboard.h"
#include "desktop/program_start.h"
#include "desktop/sites.h"
#include "desktop/window_actions.h"
#include "desktop/window_listing.h"
#include "desktop/window_records.h"
#include "e2e/desktop/eventually.h"
#include "e2e/desktop/net_wm_states.h"  // last: Xlib's macros
#include "fakes/temp_dir.h"
#include "platform/process.h"
#include "platform/pty_probe.h"
#include "platform/x11/x11_desktop.h"

namespace velq::desktop {
namespace {

using velq::testing::eventually;

class ActStepsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("applications/logo.desktop",
               "[Desktop Entry]\nType=Application\nName=Logo Viewer\n"
               "Exec=xlogo -geometry 300x200+40+40\n");
    dir_.write("applications/quiet.desktop",
               "[Desktop Entry]\nType=Application\nName=Quiet Helper\nExec=sleep 15\n");
  }
  void TearDown() override {
    // The started programs run in sessions of their own: end them by their windows' pids.
    std::set<std::uint32_t> pids;
    for (const auto& w : app_windows(*list_, cache_, true)) {
      if (w.title == "xlogo") pids.insert(w.pid);
    }
    for (auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  std::optional<std::string> run(const Json& step) {
    return steps_->run_act_step(step, cache_, checks_);
  }
  std::vector<WindowId> logo_windows() {
    std::vector<WindowId> out;
    for (const auto& w : app_windows(*list_, cache_, false)) {
      if (w.title == "xlogo") out.push_back(w.hwnd);
    }
    return out;
  }

  fakes::TempDir dir_;
  std::unique_ptr<platform::WindowList> list_ = platform::make_x11_window_list();
  std::unique_ptr<platform::Input> input_ = platform::make_x11_input();
  std::unique_ptr<platform::Clipboard> clipboard_ = platform::make_x11_clipboard();
  ClipboardPastes pastes_{*clipboard_, system_clock()};
  std::unique_ptr<platform::PtyProbe> ptys_ = platform::make_posix_pty_probe();
  TextRoutes routes_{*list_, *ptys_};
  Keyboard keyboard_{*list_, *input_, pastes_, routes_, system_clock()};
  WindowActions actions_{*list_, keyboard_, system_clock()};
  SpawnStarter starter_;
  SiteResolver sites_{[] { return nullptr; }, "https://www.search.test", "https://cloud.test"};
  std::unique_ptr<ActSteps> steps_ = make_act_steps(
      {*list_, keyboard_, actions_, system_clock(), starter_, sites_,
       [this] { return std::vector<std::filesystem::path>{dir_ / "applications"}; }});
  ExeCache cache_;
  std::vector<PageCheck> checks_;
};

TEST_F(ActStepsE2eTest, AMenuAppComesToTheFrontAndWindowsGoSideBySide) {
  ASSERT_EQ(run({{"launch", "logo"}}), std::nullopt);
  const WindowId first = list_->foreground();
  EXPECT_EQ(window_title(*list_, first), "xlogo");

  ASSERT_EQ(run({{"launch", "Logo Viewer"}}), std::nullopt);
  ASSERT_TRUE(eventually([&] { return logo_windows().size() == 2; }));
  const WindowId second = list_->foreground();
  EXPECT_NE(second, first);

  ASSERT_EQ(run({{"focus", "XLOGO"}}), std::nullopt);
  const auto logos = logo_windows();
  ASSERT_EQ(run({{"split", {logos[0], logos[1]}}}), std::nullopt);
  const auto work = list_->work_area(logos[0]);
  const auto left = list_->frame_rect(logos[0]);
  EXPECT_LE(std::abs(left.x - work.x), 23);
  EXPECT_LE(std::abs(left.y - work.y), 23);
}

// The fixture window as a browser: a copy under a browser's name (a link would keep its own).
class FakeBrowser {
 public:
  FakeBrowser(const std::filesystem::path& folder, std::vector<std::string> args) {
    const auto program = folder / "chromium";
    std::filesystem::copy_file(VELQ_FIXTURE_WINDOW, program,
                               std::filesystem::copy_options::overwrite_existing);
    platform::ProcessSpec spec;
    spec.program = program.string();
    spec.args = std::move(args);
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kNull;
    child_ = std::move(platform::spawn(spec).value());
  }
  ~FakeBrowser() { child_->kill_tree(); }

  // Another program beside it: the fixture under its own name.
  class Other {
   public:
    Other(const std::filesystem::path&, std::vector<std::string> args) : title_(args.at(1)) {
      platform::ProcessSpec spec;
      spec.program = VELQ_FIXTURE_WINDOW;
      spec.args = std::move(args);
      spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kNull;
      child_ = std::move(platform::spawn(spec).value());
    }
    ~Other() { child_->kill_tree(); }
    // Its window once listed; 0 before.
    WindowId window(platform::WindowList& list) {
      ExeCache cache;
      for (const auto& w : app_windows(list, cache, false)) {
        if (w.title == title_) return w.hwnd;
      }
      return 0;
    }

   private:
    std::string title_;
    std::unique_ptr<platform::ChildProcess> child_;
  };

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST_F(ActStepsE2eTest, GoTypesIntoTheAddressBarOfTheBrowserInFront) {
  for (bool ignores_ctrl_l : {false, true}) {
    std::vector<std::string> args = {"--title", "Start Page - Fake"};
    if (ignores_ctrl_l) args.push_back("--ignore-ctrl-l");
    FakeBrowser browser(dir_.path(), args);
    ASSERT_TRUE(eventually([&] {
      return window_title(*list_, list_->foreground()) == "Start Page - Fake";
    }));
    const WindowId window = list_->foreground();
    ActFrame frame(*list_, *steps_, system_clock());
    const auto start = std::chrono::steady_clock::now();
    const Json answer = frame.act({{"steps", {{{"go", "example.org"}}}}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(window_title(*list_, window), "Page of example.org - Fake");
    EXPECT_EQ(std::chrono::steady_clock::now() - start >= std::chrono::seconds(4), ignores_ctrl_l);
  }
}

// An xterm under a class that no list names, writing each byte it receives to a file.
class UnlistedTerminal {
 public:
  UnlistedTerminal(const std::filesystem::path& out, std::string title) : out_(out) {
    platform::ProcessSpec spec;
    spec.program = "xterm";
    spec.args = {"-class", "Velqterm", "-title", std::move(title), "-e",
                 "sh", "-c", "stty -icanon -echo; exec cat > \"$0\"", out.string()};
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kNull;
    child_ = std::move(platform::spawn(spec).value());
  }
  ~UnlistedTerminal() { child_->kill_tree(); }
  // Whether its shell has set the tty up: cat, started after stty, has made the file.
  bool ready() const { return std::filesystem::exists(out_); }
  std::string received() const {
    std::ifstream file(out_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path out_;
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST_F(ActStepsE2eTest, TextForATerminalOnNoListIsTyped) {
  UnlistedTerminal terminal(dir_ / "received", "Velq terminal");
  ASSERT_TRUE(eventually([&] {
    return window_title(*list_, list_->foreground()) == "Velq terminal";
  }));
  ASSERT_TRUE(eventually([&] { return terminal.ready(); }));
  ASSERT_EQ(run({{"type", "echo typed, not pasted"}}), std::nullopt);
  EXPECT_TRUE(eventually([&] { return terminal.received() == "echo typed, not pasted"; }))
      << terminal.received();
}

TEST_F(ActStepsE2eTest, ABrowserCoveringItsMonitorIsNotFullScreen) {
  // Drawn without the window manager's frame and sized to the monitor, as a maximised browser
  // that draws its own frame is on a monitor without a panel.
  FakeBrowser browser(dir_.path(), {"--title", "Covering - Fake", "--borderless"});
  ASSERT_TRUE(eventually([&] {
    return window_title(*list_, list_->foreground()) == "Covering - Fake";
  }));
  const WindowId window = list_->foreground();
  FakeBrowser::Other other(dir_.path(), {"--title", "Other"});
  ASSERT_TRUE(eventually([&] { return other.window(*list_) != 0; }));
  const auto cover = [&] {
    const auto m = list_->monitor_rect(window);
    list_->move_resize(window, m.x, m.y, m.width, m.height);
    return eventually([&] { return list_->client_rect(window) == list_->monitor_rect(window); });
  };
  ASSERT_TRUE(cover());
  EXPECT_FALSE(is_full_screen(*list_, window));
  EXPECT_EQ(window_record(*list_, window, cache_)["full"], false);

  for (const char* action : {"right", "left", "restore"}) {
    ASSERT_TRUE(cover());
    ASSERT_TRUE(eventually([&] { return actions_.bring_to_front(window); }));
    EXPECT_EQ(run({{"window", action}}), std::nullopt) << action;
    EXPECT_FALSE(velq::testing::in_full_screen_state(window)) << action;
  }
  ASSERT_TRUE(cover());
  EXPECT_EQ(run({{"split", {window, other.window(*list_)}}}), std::nullopt);
  EXPECT_FALSE(velq::testing::in_full_screen_state(window));

  // Its real full screen still counts.
  ASSERT_TRUE(eventually([&] { return actions_.bring_to_front(window); }));
  EXPECT_EQ(run({{"window", "full"}}), std::nullopt);
  EXPECT_TRUE(velq::testing::in_full_screen_state(window));
  EXPECT_TRUE(is_full_screen(*list_, window));
}

TEST_F(ActStepsE2eTest, GoTypesNothingWhenTheBrowserCannotComeToTheFront) {
  FakeBrowser browser(dir_.path(), {"--title", "Behind - Fake", "--no-input"});
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : app_windows(*list_, cache_, false)) {
      if (w.title == "Behind - Fake") return true;
    }
    return false;
  }));
  const auto log = dir_ / "terminal.log";
  FakeBrowser::Other terminal(dir_.path(), {"--title", "Terminal", "--log", log.string()});
  ASSERT_TRUE(eventually([&] {
    return window_title(*list_, list_->foreground()) == "Terminal" &&
           list_->focus_within(list_->foreground()) != 0;
  }));
  const Json answer =
      ActFrame(*list_, *steps_, system_clock()).act({{"steps", {{{"go", "example.org"}}}}});
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["error"], "The browser did not come to the front.") << answer.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(log);
  const std::string keys(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(keys, "") << "typed into the terminal";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The person clicks into a terminal while `go` waits for the page after its first Enter: the
// second try (esc, alt+d, the address, Enter) must not reach the terminal.
TEST_F(ActStepsE2eTest, GoStopsWhenATerminalTakesTheFocusAfterTheFirstEnter) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::string enter = "press " + std::to_string(XKeysymToKeycode(d, XK_Return)) + " ";
  XCloseDisplay(d);
  const auto browser_log = dir_ / "browser.log";
  FakeBrowser browser(
      dir_.path(), {"--title", "Frozen - Fake", "--frozen-title", "--log", browser_log.string()});
  ASSERT_TRUE(
      eventually([&] { return window_title(*list_, list_->foreground()) == "Frozen - Fake"; }));
  const WindowId window = list_->foreground();
  UnlistedTerminal terminal(dir_ / "received", "Velq terminal");
  WindowId terminal_window = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : app_windows(*list_, cache_, false)) {
      if (w.title == "Velq terminal") terminal_window = w.hwnd;
    }
    return terminal_window != 0;
  }));
  ASSERT_TRUE(eventually([&] { return terminal.ready(); }));
  ASSERT_TRUE(eventually([&] { return actions_.bring_to_front(window); }));

  std::optional<std::string> answer;
  std::thread go([&] { answer = run({{"go", "example.org"}}); });
  const bool entered = velq::testing::within(std::chrono::seconds(10), [&] {
    return file_text(browser_log).find(enter) != std::string::npos;
  });
  if (entered) list_->activate(terminal_window);
  go.join();
  ASSERT_TRUE(entered);
  EXPECT_EQ(answer, "The browser did not come to the front.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(terminal.received(), "") << "typed into the terminal";
}

// A running terminator takes a second `x-terminal-emulator -e ...` over, joins its words with
// spaces and runs them with $SHELL -c: the launch step's address must not become shell text,
// and the entry's program must still start with its words as written.
TEST_F(ActStepsE2eTest, ATerminalEntryStartsItsProgramAndRunsNoWordOfTheStep) {
  const auto terminal = find_program(kTerminalProgram);
  if (!terminal || std::filesystem::canonical(*terminal).filename() != "terminator") {
    GTEST_SKIP() << kTerminalProgram << " is not terminator here";
  }
  platform::ProcessSpec first;
  first.program = "terminator";
  first.args = {"--title", "First terminator"};
  first.stdin_mode = first.stdout_mode = first.stderr_mode = platform::StreamMode::kNull;
  struct Ended {
    std::unique_ptr<platform::ChildProcess> child;
    ~Ended() { child->kill_tree(); }
  } running{std::move(platform::spawn(first).value())};
  ASSERT_TRUE(velq::testing::within(std::chrono::seconds(20), [&] {
    for (const auto& w : app_windows(*list_, cache_, false)) {
      if (w.title.find("First terminator") != std::string::npos) return true;
    }
    return false;
  }));

  const auto started = dir_ / "started";
  const auto program =
      dir_.write("bin/record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + started.string() + "\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  dir_.write("applications/record.desktop",
             "[Desktop Entry]\nType=Application\nName=Record Args\nTerminal=true\nExec=" +
                 program.string() + " --from-menu\n");
  const std::string url = "https://a.example/x;touch " + (dir_ / "probe").string();
  (void)run({{"launch", "Record Args"}, {"url", url}});
  // A busy machine can keep terminator (a Python program) a long while from opening the window.
  ASSERT_TRUE(velq::testing::within(std::chrono::seconds(40), [&] {
    return file_text(started).find('\n') != std::string::npos;
  })) << "the program did not start";
  EXPECT_EQ(file_text(started), "--from-menu\n--new-window\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "probe"));
}

// Debian's chromium on a profile of its own (--no-sandbox only as root, where it will not start
// without), ended at the end.
class RealChromium {
 public:
  static std::vector<std::string> switches(const std::filesystem::path& profile) {
    std::vector<std::string> out = {
        "--password-store=basic",     "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) out.insert(out.begin(), "--no-sandbox");
    return out;
  }
  RealChromium(const std::filesystem::path& profile, const std::string& address) {
    platform::ProcessSpec spec{"chromium", switches(profile)};
    spec.args.push_back(address);
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::StreamMode::kNull;
    child_ = std::move(platform::spawn(spec).value());
  }
  ~RealChromium() { child_->kill_tree(); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

// The first listed window whose title ends with " - Chromium"; 0 when there is none.
WindowId chromium_window(platform::WindowList& list) {
  ExeCache cache;
  for (const auto& w : app_windows(list, cache, false)) {
    if (w.title.ends_with(" - Chromium")) return w.hwnd;
  }
  return 0;
}

// A starter that starts nothing: the tabs step then opens its tabs by keys.
class RefusingStarter final : public ProgramStarter {
 public:
  bool cmd_start(const std::string&, const std::vector<std::string>&) override { return false; }
};

// Chromium's new tab page can be any page (chrome://new-tab-page-third-party takes the focus
// from the address bar once it has loaded): each new-tab and go pair must still open its page.
TEST_F(ActStepsE2eTest, NewTabAndGoPairsOpenTheirPagesInChromium) {
  const auto page = [&](const std::string& name, const std::string& title) {
    return "file://" + dir_.write("pages/" + name, "<title>" + title + "</title>" + title).string();
  };
  const std::string start = page("start.html", "Velq start");
  const std::string one = page("one.html", "Velq page one");
  const std::string two = page("two.html", "Velq page two");
  RealChromium chromium(dir_ / "profile", start);
  WindowId window = 0;
  ASSERT_TRUE(velq::testing::within(std::chrono::seconds(60), [&] {
    window = chromium_window(*list_);
    return window && window_title(*list_, window) == "Velq start - Chromium";
  })) << "no chromium window within 60 s";
  ASSERT_TRUE(eventually([&] { return actions_.bring_to_front(window); }));

  RefusingStarter refusing;
  const auto by_keys =
      make_act_steps({*list_, keyboard_, actions_, system_clock(), refusing, sites_,
                      [] { return std::vector<std::filesystem::path>{}; }});
  const Json answer =
      ActFrame(*list_, *by_keys, system_clock())
          .act({{"steps", {{{"tab", "new"}}, {{"go", one}}, {{"tab", "new"}}, {{"go", two}}}}});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(window_title(*list_, window), "Velq page two - Chromium");
  ASSERT_EQ(by_keys->run_act_step({{"tab", "prev"}}, cache_, checks_), std::nullopt);
  EXPECT_TRUE(velq::testing::within(std::chrono::seconds(5), [&] {
    return window_title(*list_, window) == "Velq page one - Chromium";
  })) << window_title(*list_, window);
}

// Chromium trims white space off its arguments before it looks for a switch: an address that
// begins with white space or "-" must open as a page, never run a switch's command.
TEST_F(ActStepsE2eTest, AChromiumAddressIsNeverASwitch) {
  const std::string shown =
      "file://" + dir_.write("pages/shown.html", "<title>Velq shown</title>").string();
  const std::string leads[] = {" ", "\t", "-"};
  for (std::size_t i = 0; i < std::size(leads); ++i) {
    const auto probe = dir_ / ("probe" + std::to_string(i));
    const auto profile = dir_ / ("profile" + std::to_string(i));
    std::string exec = "chromium";
    for (const auto& word : RealChromium::switches(profile)) exec += " " + word;
    dir_.write("applications/chromium.desktop",
               "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" + exec + " %U\n");
    const std::string url =
        leads[i] + "--renderer-cmd-prefix=/bin/sh -c touch${IFS}" + probe.string() + " http://x";
    (void)run({{"launch", "Chromium"}, {"url", url}});
    WindowId window = 0;
    ASSERT_TRUE(velq::testing::within(std::chrono::seconds(60), [&] {
      return (window = chromium_window(*list_)) != 0;
    })) << "no chromium window within 60 s";
    // A page that renders proves the renderers run; the prefix would have run with them.
    ASSERT_TRUE(eventually([&] { return actions_.bring_to_front(window); }));
    std::vector<PageCheck> checks;
    EXPECT_EQ(steps_->run_act_step({{"go", shown}}, cache_, checks), std::nullopt);
    EXPECT_TRUE(velq::testing::within(std::chrono::seconds(20), [&] {
      return window_title(*list_, window) == "Velq shown - Chromium";
    })) << window_title(*list_, window);
    EXPECT_FALSE(std::filesystem::exists(probe)) << Json(leads[i]).dump();
    std::set<std::uint32_t> pids;
    for (const auto& w : app_windows(*list_, cache_, true)) {
      if (w.title.ends_with(" - Chromium")) pids.insert(w.pid);
    }
    for (auto pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(velq::testing::within(std::chrono::seconds(20),
                                      [&] { return chromium_window(*list_) == 0; }));
  }
}

TEST_F(ActStepsE2eTest, AProgramWithoutAWindowIsReported) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({{"launch", "quiet helper"}}),
            "quiet helper started but no window of it came up.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_EQ(run({{"launch", "no-such-program-here"}}),
            "no-such-program-here could not be started.");
}

}  // namespace
}  // namespace velq::desktop
