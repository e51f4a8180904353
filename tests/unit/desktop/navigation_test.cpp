#include "desktop/navigation.h"

#include <gtest/gtest.h>

#include "act_desk.h"

namespace velq::desktop {
namespace {

using testing::ActDesk;
using testing::kBrowser;
using testing::kBrowserExe;
using testing::kBrowserPid;
using testing::kEditor;

using Log = std::vector<std::string>;

TEST(Navigation, BlankTabTitles) {
  const std::pair<std::string_view, bool> kCases[] = {
      {"", true},
      {"   ", true},
      {"New Tab - Chromium", true},
      {"UNTITLED - Editor", true},
      {"Mozilla Firefox", true},
      {"about:blank - Fake", true},
      {"https://example.org/a b - Fake", true},
      {"example.org", true},
      {"chrome://new-tab-page-third-party - Chromium", true},
      {"file:///tmp/a b.html - Chromium", false},
      {"Example Domain - Fake", false},
      {"Mozilla Firefox Support - Mozilla Firefox", false},
      {"Pull requests - github.com", false},
      {"Inbox", false},
  };
  for (const auto& [title, blank] : kCases) EXPECT_EQ(tab_title_is_blank(title), blank) << title;
}

TEST(Navigation, Keywords) {
  struct Case {
    std::string_view address, go, tabs;
  };
  const Case kCases[] = {
      {"https://www.github.com/trending", "github", "github"},
      {"mail.google.com", "google", "mail"},
      {"https://http://m.example.org", "example", "m"},
      {"www.mail", "www.mail", "mail"},
      {"nas:8080/files", "nas:8080", "nas:8080"},
      {"https://EN.Wikipedia.org", "wikipedia", "en"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(host_keyword(c.address), c.go) << c.address;
    EXPECT_EQ(tabs_keyword(c.address), c.tabs) << c.address;
  }
}

TEST(Navigation, TabsTextsAndArguments) {
  EXPECT_EQ(next_tabs_text(Json::parse(R"(["a.com", 5, null, "b.org", {"x": 1}])")),
            (Log{"a.com", "b.org"}));
  EXPECT_EQ(tabs_arguments({"a.com", "ftp://b.org"}), (Log{"https://a.com", "ftp://b.org"}));
}

// Chromium trims ASCII white space off an argument before it decides that it is a switch: no
// argument may begin with white space, a control character or "-".
TEST(Navigation, AnAddressArgumentIsNeverASwitch) {
  const std::string probe = "--renderer-cmd-prefix=/bin/sh -c touch${IFS}probe http://x";
  const struct {
    std::string address, argument;
  } kCases[] = {
      {"a.com", "https://a.com"},
      {"ftp://b.org", "ftp://b.org"},
      {"svn+ssh://c.org/r", "svn+ssh://c.org/r"},
      {"c.net/say\"hi\"", "https://c.net/say%22hi%22"},
      {" https://d.org\n", "https://d.org"},
      // "://" later in the text is no scheme.
      {"e.org/?to=https://f.org", "https://e.org/?to=https://f.org"},
      {"--load-extension=/tmp/x#://", "https://--load-extension=/tmp/x#://"},
      {"-new-instance://", "https://-new-instance://"},
      {"1http://g.org", "https://1http://g.org"},
      {"", "https://"},
      {" \t", "https://"},
      {" " + probe, "https://" + probe},
      {"\t" + probe, "https://" + probe},
      {"\n" + probe, "https://" + probe},
      {"\r" + probe, "https://" + probe},
      {"\v" + probe, "https://" + probe},
      {"\f" + probe, "https://" + probe},
      {"\x01\x7f " + probe, "https://" + probe},
      {"-" + probe, "https://-" + probe},
      {std::string("\0", 1) + probe, "https://" + probe},
      // White space beyond ASCII stays, behind the scheme.
      {"\u00a0" + probe, "https://\u00a0" + probe},
      {"\u2028" + probe, "https://\u2028" + probe},
      {"\u3000" + probe, "https://\u3000" + probe},
      {"\ufeff" + probe, "https://\ufeff" + probe},
      {"javascript:alert(1)", "https://javascript:alert(1)"},
      {" \t" + probe + " \n", "https://" + probe},
  };
  for (const auto& c : kCases) {
    const std::string argument = address_argument(c.address);
    EXPECT_EQ(argument, c.argument) << Json(c.address).dump();
    EXPECT_EQ(tabs_arguments({c.address}), Log{argument});
  }
}

TEST(Navigation, WaitFrontTitle) {
  ActDesk desk;
  desk.add_editor();
  desk.windows.set_foreground(kEditor);
  EXPECT_TRUE(wait_front_title(desk.windows, desk.clock, Millis(0), {"zzz", "NOTES"}) == false);
  EXPECT_EQ(desk.clock.elapsed_ms(), 0);
  EXPECT_TRUE(wait_front_title(desk.windows, desk.clock, Millis(0), {"zzz", "notes"}));
  EXPECT_TRUE(wait_front_title(desk.windows, desk.clock, Millis(0), {""}));
  EXPECT_FALSE(wait_front_title(desk.windows, desk.clock, Millis(4000), {"inbox"}));
  EXPECT_GE(desk.clock.elapsed_ms(), 4000);
  EXPECT_LT(desk.clock.elapsed_ms(), 4100);
}

TEST(Navigation, GoTypesIntoTheAddressBar) {
  ActDesk desk;
  desk.add_browser();
  desk.windows.set_foreground(kBrowser);
  desk.clipboard.content = "the user's";
  ASSERT_EQ(open_url_in_browser(desk.deps, kBrowser, "https://www.example.org/a", desk.cache,
                                desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.keys.log,
            (Log{"esc", "ctrl+l", "ctrl+a", "type:https://www.example.org/a", "enter"}));
  EXPECT_TRUE(desk.clipboard.writes.empty());
  ASSERT_EQ(desk.checks.size(), 1u);
  EXPECT_EQ(desk.checks[0].title, "Start - Fake");
  EXPECT_EQ(desk.checks[0].window, kBrowser);
  EXPECT_EQ(desk.checks[0].keyword, "example");
}

TEST(Navigation, GoTriesAltDThenLeavesItToThePageCheck) {
  ActDesk desk;
  desk.add_browser();
  desk.windows.set_foreground(kBrowser);
  desk.keys.ctrl_l_works = false;
  ASSERT_EQ(open_url_in_browser(desk.deps, kBrowser, "a.org", desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.keys.log, (Log{"esc", "ctrl+l", "ctrl+a", "type:a.org", "enter", "esc", "alt+d",
                                "ctrl+a", "type:a.org", "enter"}));
  EXPECT_GE(desk.clock.elapsed_ms(), 4000);
  EXPECT_EQ(desk.windows.title(kBrowser), "a.org - Fake");

  ActDesk stuck;
  stuck.add_browser();
  stuck.windows.set_foreground(kBrowser);
  stuck.keys.titles_change = false;
  ASSERT_EQ(open_url_in_browser(stuck.deps, kBrowser, "a.org", stuck.cache, stuck.checks),
            std::nullopt);
  EXPECT_EQ(stuck.keys.log.back(), "esc");
  EXPECT_GE(stuck.clock.elapsed_ms(), 8000);
  ASSERT_EQ(stuck.checks.size(), 1u);
  EXPECT_EQ(stuck.checks[0].title, "Start - Fake");
}

// The new tab page goes on to an address of its own while the typed address went nowhere: that
// title is no page, so the second key is tried; a page's title or the address's own is taken.
TEST(Navigation, GoTakesNoNewTabPageForTheAddress) {
  ActDesk desk;
  desk.add_browser("New Tab - Fake");
  desk.windows.set_foreground(kBrowser);
  desk.keys.ctrl_l_works = false;
  desk.keys.after_key = [&](const std::string& combo) {
    auto& title = desk.windows.at(kBrowser).title;
    if (combo == "enter" && title == "New Tab - Fake") title = "chrome://new-tab-page - Fake";
  };
  ASSERT_EQ(open_url_in_browser(desk.deps, kBrowser, "example.org", desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.keys.log, (Log{"esc", "ctrl+l", "ctrl+a", "type:example.org", "enter", "esc",
                                "alt+d", "ctrl+a", "type:example.org", "enter"}));
  EXPECT_EQ(desk.windows.title(kBrowser), "example.org - Fake");
}

TEST(Navigation, GoLeavesAndRestoresFullScreen) {
  ActDesk desk;
  desk.add_browser();
  desk.windows.at(kBrowser).state.full_screen = true;
  desk.windows.set_foreground(kBrowser);
  ASSERT_EQ(open_url_in_browser(desk.deps, kBrowser, "a.org", desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.keys.log.front(), "f11");
  EXPECT_EQ(desk.keys.log.back(), "f11");
  EXPECT_TRUE(desk.windows.state(kBrowser).full_screen);
}

TEST(Navigation, GoFindsABrowserBehindAnEditor) {
  ActDesk desk;
  desk.add_browser();
  desk.add_editor();
  desk.windows.set_foreground(kEditor);
  ASSERT_EQ(open_url_in_browser(desk.deps, kEditor, "a.org", desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.windows.foreground(), kBrowser);
  EXPECT_EQ(desk.windows.title(kBrowser), "a.org - Fake");
  EXPECT_EQ(desk.checks.at(0).window, kBrowser);

  ActDesk no_browser;
  no_browser.add_editor();
  no_browser.windows.set_foreground(kEditor);
  EXPECT_EQ(open_url_in_browser(no_browser.deps, kEditor, "a.org", no_browser.cache,
                                no_browser.checks),
            "No browser is open.");
  EXPECT_TRUE(no_browser.keys.log.empty());
  EXPECT_TRUE(no_browser.checks.empty());
}

TEST(Navigation, NoKeyUnlessTheBrowserIsInFront) {
  // The browser behind the editor cannot be raised: the editor keeps the focus, nothing is typed.
  ActDesk desk;
  desk.add_browser();
  desk.add_editor();
  desk.windows.at(kBrowser).refuses_activation = true;
  desk.windows.set_foreground(kEditor);
  EXPECT_EQ(open_url_in_browser(desk.deps, kEditor, "a.org", desk.cache, desk.checks),
            "The browser did not come to the front.");
  EXPECT_TRUE(desk.keys.log.empty());
  EXPECT_TRUE(desk.checks.empty());
  EXPECT_EQ(desk.windows.title(kEditor), "notes.txt - gedit");

  // The browser was in front when the step began, and another window took the front since.
  ActDesk tabs;
  tabs.add_browser();
  tabs.add_editor();
  tabs.windows.at(kBrowser).refuses_activation = true;
  tabs.windows.set_foreground(kEditor);
  EXPECT_EQ(open_tabs_by_keys(tabs.deps, {"a.com"}, kBrowser, tabs.cache, tabs.checks),
            "The browser did not come to the front.");
  EXPECT_TRUE(tabs.keys.log.empty());
}

// The person clicks elsewhere while `go` types: from then on no key goes out, whether another
// window took the front or the focus left the browser within it.
TEST(Navigation, NoKeyAfterTheFocusLeavesTheBrowser) {
  struct Case {
    const char* after;  // the combination after which the focus goes
    bool front_too;     // another window comes to the front (else only the focus leaves)
    Log keys;
  };
  const Case kCases[] = {
      {"enter", true, {"esc", "ctrl+l", "ctrl+a", "type:a.org", "enter"}},
      {"enter", false, {"esc", "ctrl+l", "ctrl+a", "type:a.org", "enter"}},
      {"ctrl+a", true, {"esc", "ctrl+l", "ctrl+a"}},
      {"esc", false, {"esc"}},
  };
  for (const auto& c : kCases) {
    ActDesk desk;
    desk.add_browser();
    desk.add_editor();
    desk.windows.set_foreground(kBrowser);
    desk.keys.titles_change = false;  // so the second address-bar key would follow
    bool moved = false;
    desk.keys.after_key = [&](const std::string& combo) {
      if (moved || combo != c.after) return;
      moved = true;
      if (c.front_too) {
        desk.windows.set_foreground(kEditor);
      } else {
        desk.windows.focus_owner = kEditor;
        desk.windows.focused = kEditor;
      }
    };
    EXPECT_EQ(open_url_in_browser(desk.deps, kBrowser, "a.org", desk.cache, desk.checks),
              "The browser did not come to the front.")
        << c.after;
    EXPECT_EQ(desk.keys.log, c.keys) << c.after;
    EXPECT_TRUE(desk.checks.empty()) << c.after;
  }
}

TEST(Navigation, GoPassesOverWindowsWithoutAnAddressBarAndTypesNoLineFeed) {
  ActDesk desk;
  desk.add_browser();
  desk.add(300, kBrowserPid, kBrowserExe, "Sign in - Fake");
  desk.windows.at(300).role = "pop-up";
  desk.windows.at(kBrowser).role = "browser";
  desk.windows.set_foreground(300);
  ASSERT_EQ(open_url_in_browser(desk.deps, 300, "a.org\nrm -r ~\r\n", desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.windows.foreground(), kBrowser);
  EXPECT_EQ(desk.keys.log, (Log{"esc", "ctrl+l", "ctrl+a", "type:a.orgrm -r ~", "enter"}));
  EXPECT_EQ(desk.windows.title(300), "Sign in - Fake");

  ActDesk app_only;
  app_only.add(300, kBrowserPid, kBrowserExe, "Music - Fake");
  app_only.windows.at(300).role = "pop-up";
  app_only.windows.set_foreground(300);
  EXPECT_EQ(open_url_in_browser(app_only.deps, 300, "a.org", app_only.cache, app_only.checks),
            "No browser is open.");
  EXPECT_TRUE(app_only.keys.log.empty());
}

TEST(Navigation, TabsGoToTheRunningInstancesProfile) {
  const std::pair<std::vector<std::string>, std::string> kCases[] = {
      {{kBrowserExe, "--user-data-dir=/tmp/own profile", "--no-first-run"},
       " [--user-data-dir=/tmp/own profile]"},
      {{std::string(kBrowserExe) + " --no-sandbox --user-data-dir=/tmp/p --no-first-run"},
       " [--user-data-dir=/tmp/p]"},
      {{kBrowserExe, "--no-first-run"}, ""},
      {{}, ""},
  };
  for (const auto& [arguments, switch_text] : kCases) {
    ActDesk desk;
    desk.add_browser();
    desk.deps.process_arguments = [&, arguments = arguments](std::uint32_t pid) {
      return pid == testing::kBrowserPid ? arguments : std::vector<std::string>{};
    };
    desk.starter.on_start = [&](const std::string&, const std::vector<std::string>&) {
      desk.windows.at(kBrowser).title = "Tab - Fake";
    };
    ASSERT_TRUE(open_tabs_with_exe(desk.deps, kBrowser, {"a.com"}, desk.cache).has_value());
    EXPECT_EQ(desk.starter.starts,
              (Log{std::string(kBrowserExe) + switch_text + " [--] [https://a.com]"}))
        << switch_text;
  }
}

TEST(Navigation, TabsStartTheBrowserTwice) {
  ActDesk desk;
  desk.add_browser();
  desk.windows.set_foreground(kBrowser);
  int started = 0;
  desk.starter.on_start = [&](const std::string&, const std::vector<std::string>&) {
    desk.windows.at(kBrowser).title = "Tab " + std::to_string(++started) + " - Fake";
  };
  auto check = open_tabs_with_exe(desk.deps, kBrowser, {"a.com", "b.org", "www.c.net/x"},
                                  desk.cache);
  EXPECT_EQ(desk.starter.starts,
            (Log{std::string(kBrowserExe) + " [--] [https://a.com] [https://b.org]",
                 std::string(kBrowserExe) + " [--] [https://www.c.net/x]"}));
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->title, "Start - Fake");
  EXPECT_EQ(check->keyword, "c");

  ActDesk empty;
  empty.add_browser();
  auto none = open_tabs_with_exe(empty.deps, kBrowser, {}, empty.cache);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->keyword, "");
  EXPECT_TRUE(empty.starter.starts.empty());

  ActDesk frozen;
  frozen.add_browser();
  EXPECT_FALSE(open_tabs_with_exe(frozen.deps, kBrowser, {"a.com"}, frozen.cache).has_value());
  EXPECT_GE(frozen.clock.elapsed_ms(), 3000);
  frozen.starter.ok = false;
  EXPECT_FALSE(open_tabs_with_exe(frozen.deps, kBrowser, {"a.com"}, frozen.cache).has_value());
}

TEST(Navigation, TabsByKeysOpenEachAddressInANewTab) {
  ActDesk desk;
  desk.add_browser();
  desk.windows.set_foreground(kBrowser);
  ASSERT_EQ(open_tabs_by_keys(desk.deps, {"a.com", "b.org"}, kBrowser, desk.cache, desk.checks),
            std::nullopt);
  EXPECT_EQ(desk.keys.log,
            (Log{"ctrl+t", "esc", "ctrl+l", "ctrl+a", "type:a.com", "enter", "ctrl+t", "esc",
                 "ctrl+l", "ctrl+a", "type:b.org", "enter"}));
  ASSERT_EQ(desk.checks.size(), 2u);
  EXPECT_EQ(desk.checks[1].title, "New Tab - Fake");
  EXPECT_EQ(desk.checks[1].keyword, "b");
}

}  // namespace
}  // namespace velq::desktop
