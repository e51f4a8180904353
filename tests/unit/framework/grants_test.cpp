// The invoke gate with the application's grant table: local pages of the seven windows, cloud
// pages in the hub, and what no page may call.
#include "framework/grants.h"

#include <gtest/gtest.h>

#include <set>

namespace velq::framework {
namespace {

const std::vector<std::string> kAppCommands = {
    "account",     "automate",    "await_code",      "ziduviz",         "finish",
    "focus",       "keep_tokens", "listen",          "microphones",     "open_callback",
    "open_page",   "open_url",    "origin",          "pc_call",         "pick_folder",
    "pill",        "press",       "record_shortcut", "remember_client", "save_settings",
    "settings",    "sign_out",    "signed_in",       "tasks_rect",      "token_failed",
    "token_state", "undo",        "undo_paste"};
const std::vector<std::string> kCloudCommands = {"ziduviz",     "focus",           "microphones",
                                                 "pick_folder", "record_shortcut", "save_settings",
                                                 "settings",    "sign_out"};

Grants app_grants() {
  Grants grants;
  Grant local{"local-pages",
              {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"},
              true,
              {},
              framework_page_commands()};
  local.commands.insert(local.commands.end(), kAppCommands.begin(), kAppCommands.end());
  grants.add(local);
  Grant cloud{"cloud-pages",
              {"hub"},
              true,
              {"https://velquor.com/*", "http://localhost:5310/*"},
              framework_page_commands()};
  cloud.commands.insert(cloud.commands.end(), kCloudCommands.begin(), kCloudCommands.end());
  grants.add(cloud);
  return grants;
}

constexpr std::string_view kAllowed = "";

struct Case {
  std::string_view command, window, url, answer;  // answer: kAllowed or the refusal
};

TEST(GrantsTest, ApplicationTable) {
  const Case kCases[] = {
      // The sign-in page (local) in the hub, and local pages of the other windows.
      {"pc_call", "hub", "velq://app/index.html", kAllowed},
      {"keep_tokens", "hub", "velq://app/index.html", kAllowed},
      {"press", "bar", "velq://app/bar.html", kAllowed},
      {"tasks_rect", "tasks", "velq://app/tasks.html?x=1#y", kAllowed},
      {"velq:window|close", "pill", "velq://app/pill.html", kAllowed},
      {"velq:autostart|enable", "focus", "velq://app/focus.html", kAllowed},
      // The cloud web application in the hub.
      {"pc_call", "hub", "https://velquor.com/c/1", "Command pc_call not allowed by ACL"},
      {"keep_tokens", "hub", "https://velquor.com/", "Command keep_tokens not allowed by ACL"},
      {"token_state", "hub", "https://velquor.com/", "Command token_state not allowed by ACL"},
      {"open_url", "hub", "https://velquor.com/", "Command open_url not allowed by ACL"},
      {"open_page", "hub", "https://velquor.com/", "Command open_page not allowed by ACL"},
      {"settings", "hub", "https://velquor.com/c/1?q=2", kAllowed},
      {"sign_out", "hub", "https://velquor.com", kAllowed},
      {"pick_folder", "hub", "http://localhost:5310/new", kAllowed},
      {"velq:app|version", "hub", "http://localhost:5310/", kAllowed},
      {"velq:window|start_dragging", "hub", "https://velquor.com/x", kAllowed},
      {"settings", "hub", "https://VELQUOR.com:443/x", kAllowed},  // same origin, normalised
      // Neither pattern: other scheme, port, host, or a host that only starts alike.
      {"settings", "hub", "http://velquor.com/", "Command settings not allowed by ACL"},
      {"settings", "hub", "https://velquor.com:8443/", "Command settings not allowed by ACL"},
      {"settings", "hub", "http://localhost:5311/", "Command settings not allowed by ACL"},
      {"settings", "hub", "http://127.0.0.1:5310/", "Command settings not allowed by ACL"},
      {"settings", "hub", "https://velquor.com.evil.net/", "Command settings not allowed by ACL"},
      {"settings", "hub", "https://velquor.com@evil.net/", "Command settings not allowed by ACL"},
      {"settings", "hub", "https://staging.velquor.com/", "Command settings not allowed by ACL"},
      // A cloud page in any other window calls nothing.
      {"settings", "bar", "https://velquor.com/", "Command settings not allowed by ACL"},
      {"velq:app|name", "bar", "https://velquor.com/", "Command velq:app|name not allowed by ACL"},
      // The outline window is in no grant; a local-looking origin that is not ours is remote.
      {"settings", "outline", "velq://app/outline.html", "Command settings not allowed by ACL"},
      {"settings", "hub", "velq://evil/index.html", "Command settings not allowed by ACL"},
      {"settings", "hub", "velq://app:1/index.html", "Command settings not allowed by ACL"},
      {"settings", "hub", "", "Command settings not allowed by ACL"},
      {"settings", "hub", "not a url", "Command settings not allowed by ACL"},
  };
  Grants grants = app_grants();
  for (const auto& c : kCases) {
    auto refusal = grants.check(c.command, c.window, c.url);
    EXPECT_EQ(refusal.value_or(""), c.answer) << c.command << " " << c.window << " " << c.url;
  }
}

TEST(GrantsTest, EveryCommandOfTheLocalPagesAndOnlyTheEightForCloudPages) {
  Grants grants = app_grants();
  for (const auto& command : kAppCommands) {
    for (const char* window : {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"}) {
      EXPECT_TRUE(grants.allows(command, window, "velq://app/x.html")) << command << " " << window;
    }
    bool cloud =
        std::find(kCloudCommands.begin(), kCloudCommands.end(), command) != kCloudCommands.end();
    EXPECT_EQ(grants.allows(command, "hub", "https://velquor.com/"), cloud) << command;
  }
}

TEST(GrantsTest, UnknownNamesAreNotKnownToTheGate) {
  Grants grants = app_grants();
  EXPECT_TRUE(grants.knows("press"));
  for (const char* name : {"Press", "press ", "pres", "velq:window|fly", "velq:dialog|opens",
                           "velq:window|Close"}) {
    EXPECT_FALSE(grants.knows(name)) << name;
  }
  EXPECT_EQ(not_found_error("Press"), "Command Press not found");
}

TEST(GrantsTest, FrameworkCommandsGrantedLikeTheCloudCommands) {
  Grants grants = app_grants();
  std::vector<std::string> granted = framework_page_commands();
  std::erase(granted, std::string(page_commands::kChannelOpen));
  EXPECT_EQ(granted.size(), 99u);
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), 99u) << "names repeat";
  for (const auto& command : granted) {
    for (const char* window : {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"})
      EXPECT_TRUE(grants.allows(command, window, "velq://app/x.html")) << command << " " << window;
    EXPECT_TRUE(grants.allows(command, "hub", "https://velquor.com/c")) << command;
    EXPECT_FALSE(grants.allows(command, "bar", "https://velquor.com/c")) << command;
    EXPECT_FALSE(grants.allows(command, "outline", "velq://app/outline.html")) << command;
  }
}

TEST(GrantsTest, DialogsUpdaterAndOtherWindowOperationsAreRefusedEverywhere) {
  Grants grants = app_grants();  // grants nothing of these, as no grant set does
  for (const char* name : {"velq:dialog|open", "velq:dialog|message", "velq:updater|check",
                           "velq:updater|download_and_install", "velq:window|create",
                           "velq:window|set_position", "velq:window|show",
                           "velq:webview|create_webview", "velq:webview|navigate"}) {
    EXPECT_TRUE(grants.knows(name)) << name;
    for (const char* url : {"velq://app/index.html", "https://velquor.com/"}) {
      EXPECT_EQ(grants.check(name, "hub", url).value_or(""),
                "Command " + std::string(name) + " not allowed by ACL");
    }
  }
  // Nor from a local page of any other window.
  for (const auto& name : refused_page_commands()) {
    EXPECT_FALSE(grants.allows(name, "tasks", "velq://app/tasks.html")) << name;
  }
}

TEST(GrantsTest, WildcardsAndPatterns) {
  EXPECT_TRUE(wildcard_matches("*", ""));
  EXPECT_TRUE(wildcard_matches("w*", "window"));
  EXPECT_TRUE(wildcard_matches("a*b*c", "aXbYbc"));
  EXPECT_FALSE(wildcard_matches("a*b", "ab c"));
  EXPECT_FALSE(wildcard_matches("hub", "hub2"));
  EXPECT_TRUE(url_pattern_matches("https://x.com/app/*", "https://x.com/app/"));
  EXPECT_FALSE(url_pattern_matches("https://x.com/app/*", "https://x.com/other"));
  EXPECT_TRUE(url_pattern_matches("http://[::1]:5310/*", "http://[::1]:5310/a"));
  EXPECT_FALSE(url_pattern_matches("http://localhost:5310/*", "http://localhost:abc/"));
  EXPECT_TRUE(is_local_page("velq://app/index.html"));
  EXPECT_TRUE(is_local_page("VELQ://APP/index.html"));
  EXPECT_FALSE(is_local_page("velq://application/index.html"));
}

}  // namespace
}  // namespace velq::framework
