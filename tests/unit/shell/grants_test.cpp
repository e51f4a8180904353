#include "shell/grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velq::shell {
namespace {

constexpr std::string_view kOrigin = "https://cloud.velquor.test";
const std::string kLocal = std::string(framework::kLocalOrigin) + "/index.html";

// Written out here, not taken from the code under test, so a swapped name fails.
const std::set<std::string> kCloudCommands = {"ziduviz",       "focus",           "microphones",
                                              "pick_folder",   "record_shortcut", "save_settings",
                                              "settings",      "sign_out"};

bool is_cloud_command(const std::string& name) { return kCloudCommands.count(name) > 0; }

TEST(Grants, LocalPagesOfTheSevenWindowsCallEverything) {
  const auto grants = app_grants(kOrigin);
  for (const char* window : {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"}) {
    for (const auto& command : app_commands()) {
      EXPECT_TRUE(grants.allows(command, window, kLocal)) << command << " in " << window;
    }
    for (const auto& command : framework::framework_page_commands()) {
      EXPECT_TRUE(grants.allows(command, window, kLocal)) << command << " in " << window;
    }
  }
  for (const auto& command : app_commands()) {
    EXPECT_EQ(grants.check(command, "outline", kLocal),
              std::optional<std::string>("Command " + command + " not allowed by ACL"));
  }
}

TEST(Grants, CloudPagesInTheHubCallEightCommands) {
  const auto grants = app_grants(kOrigin);
  EXPECT_EQ(std::set<std::string>(cloud_page_commands().begin(), cloud_page_commands().end()),
            kCloudCommands);
  for (const char* url : {"https://cloud.velquor.test/agents?x=1", "http://localhost:5310/c/1"}) {
    for (const auto& command : app_commands()) {
      EXPECT_EQ(grants.allows(command, "hub", url), is_cloud_command(command)) << command << " " << url;
      EXPECT_FALSE(grants.allows(command, "bar", url)) << command;
    }
    EXPECT_TRUE(grants.allows(std::string(framework::page_commands::kWindowClose), "hub", url));
  }
  for (const char* url : {"http://cloud.velquor.test/", "https://cloud.velquor.test:8443/",
                          "https://cloud.velquor.test.evil/", "http://localhost:5311/",
                          "https://cloud.velquor.test@evil.net/", "https://example.com/",
                          "velq://evil/index.html"}) {
    EXPECT_FALSE(grants.allows("settings", "hub", url)) << url;
  }
  EXPECT_TRUE(grants.allows("settings", "hub", "https://CLOUD.velquor.test:443/x"));
}

TEST(Grants, NoPageCallsTheDialogOrUpdaterCommands) {
  const auto grants = app_grants(kOrigin);
  for (const char* name : {"velq:dialog|open", "velq:dialog|message", "velq:updater|check"}) {
    for (const char* window : {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"}) {
      EXPECT_FALSE(grants.allows(name, window, kLocal)) << name << " in " << window;
    }
  }
  for (const char* name : {"Settings", "settings "}) EXPECT_FALSE(grants.knows(name)) << name;
  for (const auto& command : framework::autostart_page_commands()) {
    EXPECT_TRUE(grants.allows(command, "hub", "https://cloud.velquor.test/")) << command;
    EXPECT_TRUE(grants.allows(command, "bar", kLocal)) << command;
  }
}

TEST(Grants, FrameworkCommandsGrantedLikeTheCloudCommands) {
  const auto grants = app_grants(kOrigin);
  std::vector<std::string> granted = framework::framework_page_commands();
  std::erase(granted, std::string(framework::page_commands::kChannelOpen));
  EXPECT_EQ(granted.size(), 99u);
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), 99u) << "names repeat";
  const std::string cloud = std::string(kOrigin) + "/c";
  for (const auto& command : granted) {
    EXPECT_TRUE(grants.allows(command, "hub", cloud)) << command;
    EXPECT_FALSE(grants.allows(command, "bar", cloud)) << command;
    EXPECT_FALSE(grants.allows(command, "outline", std::string(framework::kLocalOrigin) + "/outline.html"))
        << command;
  }
}

TEST(Grants, DialogsUpdaterAndOtherWindowOperationsAreRefusedEverywhere) {
  const auto grants = app_grants(kOrigin);
  for (const char* name : {"velq:dialog|open", "velq:dialog|message", "velq:updater|check",
                           "velq:updater|download_and_install", "velq:window|create",
                           "velq:window|set_position", "velq:window|show",
                           "velq:webview|create_webview", "velq:webview|navigate"}) {
    EXPECT_TRUE(grants.knows(name)) << name;
    for (const std::string& url : {kLocal, std::string(kOrigin) + "/"}) {
      EXPECT_EQ(grants.check(name, "hub", url).value_or(""),
                "Command " + std::string(name) + " not allowed by ACL");
    }
  }
  for (const auto& name : framework::refused_page_commands()) {
    EXPECT_FALSE(grants.allows(name, "tasks", kLocal)) << name;
  }
  for (const char* name : {"velq:window|fly", "velq:dialog|opens", "velq:window|Close"}) {
    EXPECT_FALSE(grants.knows(name)) << name;
  }
}

}  // namespace
}  // namespace velq::shell
