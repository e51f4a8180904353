#include "desktop/launch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "act_desk.h"
#include "desktop/chromium.h"
#include "fakes/temp_dir.h"

namespace velq::desktop {
namespace {

using testing::ActDesk;
using testing::kBrowser;

using Log = std::vector<std::string>;

constexpr WindowId kNewWindow = 300;

std::string entry(std::string_view name, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n" +
         std::string(extra);
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_.folders = {dir_ / "user", dir_ / "system"};
    // A started program shows a window of its own in front.
    desk_.starter.on_start = [this](const std::string&, const std::vector<std::string>&) {
      desk_.add(kNewWindow, 30, "/usr/bin/app", "App");
      desk_.windows.set_foreground(kNewWindow);
    };
  }
  std::optional<std::string> launch(std::string_view name, std::string_view url = "") {
    return launch_step(desk_.deps, name, url, desk_.cache, desk_.checks);
  }
  fakes::TempDir dir_;
  ActDesk desk_;
};

TEST(LaunchWords, FlagAndKeyword) {
  EXPECT_EQ(new_window_flag("Firefox"), "-new-window");
  EXPECT_EQ(new_window_flag("Zenith Browser"), "-new-window");
  EXPECT_EQ(new_window_flag("chrome"), "--new-window");
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"www.github.com", "github"}, {"WWW.github.com", "www"}, {"www.mail", ""},
      {"https://github.com", "https://github"}, {"News.ycombinator.com", "news"}, {"", ""}};
  for (const auto& [url, keyword] : kCases) EXPECT_EQ(launch_keyword(url), keyword) << url;
}

TEST_F(LaunchTest, TargetsFromAliasesEntriesOrTheName) {
  dir_.write("system/calc.desktop", entry("Calculator Pro", "Categories=Utility;Calculator;\n"));
  dir_.write("system/gimp-help.desktop", entry("GIMP Help"));
  dir_.write("system/gimp.desktop", entry("GIMP 2.10"));
  dir_.write("system/editor.desktop", entry("Editor"));
  dir_.write("user/editor.desktop", entry("Editor"));
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::pair<std::string_view, std::string> kCases[] = {
      {"CALCULATOR", (dir_ / "system/calc.desktop").string()},
      {"calc", (dir_ / "system/calc.desktop").string()},
      {"Terminal", "x-terminal-emulator"},
      {"file explorer", home},
      {"gimp", (dir_ / "system/gimp.desktop").string()},
      {"editor", (dir_ / "user/editor.desktop").string()},
      {"/usr/bin/xeyes", "/usr/bin/xeyes"},
  };
  for (const auto& [name, target] : kCases) {
    desk_.starter.starts.clear();
    desk_.windows.remove(kNewWindow);
    EXPECT_EQ(launch(name), std::nullopt) << name;
    EXPECT_EQ(desk_.starter.starts, Log{target}) << name;
  }
  desk_.starter.starts.clear();
  desk_.starter.ok = false;
  EXPECT_EQ(launch("Settings"), "Settings could not be started.");
  EXPECT_EQ(desk_.starter.starts, Log{""});  // no Settings entry: nothing can start
}

TEST(BrowserPrograms, TheFirstInstalledProgramOfABrowserWord) {
  fakes::TempDir bin;
  for (const char* name : {"google-chrome-stable", "microsoft-edge", "microsoft-edge-stable",
                           "firefox-esr", "brave-browser", "opera"}) {
    const auto path = bin.write(name, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
  }
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  const std::pair<std::string_view, std::optional<std::string>> kCases[] = {
      {"chrome", "google-chrome-stable"}, {"edge", "microsoft-edge"},
      {"firefox", "firefox-esr"},         {"brave", "brave-browser"},
      {"opera", "opera"},                 {"vivaldi", std::nullopt},
      {"google chrome", std::nullopt},    {"knowledge base", std::nullopt},
  };
  for (const auto& [name, program] : kCases) EXPECT_EQ(browser_program(name), program) << name;
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(LaunchTest, ABrowserWordWithoutAMenuEntryStartsItsProgram) {
  const auto path = dir_.write("bin/google-chrome", "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
  dir_.write("system/edge.desktop", entry("Edge"));
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved).c_str(), 1);
  EXPECT_EQ(launch("Chrome", "example.org"), std::nullopt);
  desk_.windows.remove(kNewWindow);
  EXPECT_EQ(launch("edge"), std::nullopt) << "a menu entry comes first";
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(desk_.starter.starts, (Log{"google-chrome [--new-window] [--] [https://example.org]",
                                       (dir_ / "system/edge.desktop").string()}));
}

TEST_F(LaunchTest, AnAddressGoesWithTheFlagAndLeavesACheck) {
  EXPECT_EQ(launch("chrome", "www.example.org/say\"hi\""), std::nullopt);
  EXPECT_EQ(desk_.starter.starts,
            Log{"chrome [--new-window] [--] [https://www.example.org/say%22hi%22]"});
  ASSERT_EQ(desk_.checks.size(), 1u);
  EXPECT_EQ(desk_.checks[0].window, kNewWindow);
  EXPECT_EQ(desk_.checks[0].title, "");
  EXPECT_EQ(desk_.checks[0].keyword, "example");
  EXPECT_EQ(desk_.windows.foreground(), kNewWindow);
}

// A Chromium-family program, also one that a menu entry runs, reads no switch after "--"; the
// address is trimmed and judged before it goes on the command line.
TEST_F(LaunchTest, AChromiumAddressComesAfterTheSwitchesEnd) {
  const auto chromium = dir_.write("system/chromium.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Chromium\n"
                                   "Exec=/usr/bin/chromium %U\n");
  const std::string probe = " --renderer-cmd-prefix=/bin/sh -c touch${IFS}probe http://x";
  EXPECT_EQ(launch("Chromium", probe), std::nullopt);
  desk_.windows.remove(kNewWindow);
  EXPECT_EQ(launch("Firefox", "\t-new-instance"), std::nullopt);
  EXPECT_EQ(desk_.starter.starts,
            (Log{chromium.string() + " [--new-window] [--] [https://" + probe.substr(1) + "]",
                 "Firefox [-new-window] [https://-new-instance]"}));
  EXPECT_TRUE(is_chromium_family("/usr/lib/chromium/chromium"));
  EXPECT_TRUE(is_chromium_family("/opt/google/chrome/chrome"));
  EXPECT_TRUE(is_chromium_family("brave-browser"));
  EXPECT_TRUE(is_chromium_family("/opt/vivaldi/vivaldi-bin"));
  EXPECT_FALSE(is_chromium_family("/usr/lib/firefox-esr/firefox-esr"));
  EXPECT_FALSE(is_chromium_family("xdg-open"));
}

TEST_F(LaunchTest, ARunningBrowserIsReused) {
  desk_.add(kBrowser, 10, "/usr/lib/firefox-esr/firefox-esr", "Start - Firefox");
  desk_.add_editor();
  desk_.windows.set_foreground(testing::kEditor);
  EXPECT_EQ(launch("Firefox"), std::nullopt);
  EXPECT_TRUE(desk_.starter.starts.empty());
  EXPECT_EQ(desk_.windows.foreground(), kBrowser);
  EXPECT_TRUE(desk_.checks.empty());

  desk_.starter.on_start = [this](const std::string&, const std::vector<std::string>&) {
    desk_.windows.at(kBrowser).title = "Example - Firefox";
  };
  EXPECT_EQ(launch("firefox", "https://example.org"), std::nullopt);
  EXPECT_EQ(desk_.starter.starts, Log{"firefox [https://example.org]"});
  ASSERT_EQ(desk_.checks.size(), 1u);
  EXPECT_EQ(desk_.checks[0].window, kBrowser);
  EXPECT_EQ(desk_.checks[0].keyword, "https://example");
}

TEST_F(LaunchTest, AnUnchangedBrowserFallsBackToANewWindow) {
  desk_.add(kBrowser, 10, "/opt/google/chrome/chrome", "Start - Chrome");
  desk_.windows.set_foreground(kBrowser);
  EXPECT_EQ(launch("Google Chrome", "a.org"), std::nullopt);
  EXPECT_EQ(desk_.starter.starts, (Log{"Google Chrome [https://a.org]",
                                       "Google Chrome [--new-window] [https://a.org]"}));
  EXPECT_GE(desk_.clock.elapsed_ms(), 3000);
  EXPECT_EQ(desk_.checks.at(0).window, kNewWindow);
}

TEST_F(LaunchTest, AProgramWithoutAWindow) {
  desk_.starter.on_start = nullptr;
  EXPECT_EQ(launch("tray-only"), "tray-only started but no window of it came up.");
  EXPECT_GE(desk_.clock.elapsed_ms(), 9000);
  EXPECT_LT(desk_.clock.elapsed_ms(), 9100);
}

TEST_F(LaunchTest, ANewWindowBehindIsBroughtToTheFront) {
  desk_.add_editor();
  desk_.windows.set_foreground(testing::kEditor);
  desk_.starter.on_start = [this](const std::string&, const std::vector<std::string>&) {
    desk_.add(kNewWindow, 30, "/usr/bin/app", "App");  // the editor keeps the focus
  };
  EXPECT_EQ(launch("app"), std::nullopt);
  EXPECT_EQ(desk_.windows.foreground(), kNewWindow);
}

TEST_F(LaunchTest, AFolderLinkCycleEnds) {
  dir_.write("system/a/app.desktop", entry("Looped App"));
  std::filesystem::create_directory_symlink(dir_ / "system", dir_ / "system/a/up");
  EXPECT_EQ(launch("looped"), std::nullopt);
  EXPECT_EQ(desk_.starter.starts, Log{(dir_ / "system/a/app.desktop").string()});
}

}  // namespace
}  // namespace velq::desktop
