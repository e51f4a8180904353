#include "desktop/chromium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "fakes/fake_http_client.h"
#include "fakes/fake_window_list.h"
#include "fakes/temp_dir.h"

namespace velq::desktop {
namespace {

using NoHttp = fakes::FakeHttpClient;

TEST(DevToolsActivePort, PortLineThenPathLine) {
  struct Case {
    const char* text;
    Json socket;
  };
  const Json kNull = nullptr;
  const Case kCases[] = {
      {"9222\n/devtools/browser/x\n", Json{{"path", "/devtools/browser/x"}, {"port", 9222}}},
      {"+9222\n/p\nmore\n", Json{{"path", "/p"}, {"port", 9222}}},
      {"\n  00080 \r\n\n /p \r\n", Json{{"path", "/p"}, {"port", 80}}},
      {"65535\n/p", Json{{"path", "/p"}, {"port", 65535}}},
      {"65536\n/p\n", kNull},
      {"9222\n", kNull},
      {"-1\n/p\n", kNull},
      {"+\n/p\n", kNull},
      {"9\xef\xbc\x92\n/p\n", kNull},  // a full-width digit
      {"", kNull},
  };
  for (const auto& c : kCases) EXPECT_EQ(devtools_socket(c.text), c.socket) << c.text;
}

TEST(LocalState, RemoteDebuggingSwitch) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case kCases[] = {
      {R"({"devtools":{"remote_debugging":{"user-enabled":true}}})", true},
      {R"({"devtools":{"remote_debugging":{"user-enabled":false}}})", false},
      {R"({"devtools":{"remote_debugging":{"user-enabled":"true"}}})", false},
      {R"({"devtools":{"remote_debugging":[]}})", false},
      {R"({"browser":{}})", false},
      {"not json", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(remote_debugging_on(c.text), c.on) << c.text;
}

TEST(ProfileCandidates, TheSwitchInEitherFormThenTheDefaultFolder) {
  const std::filesystem::path config = "/home/u/.config";
  EXPECT_EQ(profile_candidates("/usr/lib/chromium/chromium",
                               {"/usr/lib/chromium/chromium", "--user-data-dir=/tmp/p q"}, config),
            (std::vector<std::filesystem::path>{"/tmp/p q", "/home/u/.config/chromium"}));
  // Chromium rewrites its command line into one space-joined argument.
  EXPECT_EQ(profile_candidates("/opt/google/chrome/chrome",
                               {"/opt/google/chrome/chrome --user-data-dir=/tmp/p --no-first-run"},
                               config),
            (std::vector<std::filesystem::path>{"/tmp/p", "/home/u/.config/google-chrome"}));
  EXPECT_EQ(profile_candidates("/opt/brave.com/brave/brave", {}, config),
            (std::vector<std::filesystem::path>{"/home/u/.config/BraveSoftware/Brave-Browser"}));
  EXPECT_TRUE(profile_candidates("/usr/bin/gedit", {}, config).empty());
  EXPECT_TRUE(profile_candidates("/usr/bin/chromium", {}, std::nullopt).empty());
}

TEST(ProbeBrowsers, OneEntryPerExecutableWithItsProfileAndDriver) {
  fakes::TempDir dir;
  dir.write("profile/Local State", R"({"devtools":{"remote_debugging":{"user-enabled":true}}})");
  dir.write("profile/DevToolsActivePort", "40123\n/devtools/browser/abc\n");
  dir.write("config/google-chrome/Local State", "{}");
  dir.write("data/Velquor/driver-1.0.mjs", "");

  fakes::FakeWindowList windows;
  const std::string chromium = "/usr/lib/chromium/chromium";
  windows.set_image(10, chromium);
  windows.set_image(11, chromium);
  windows.set_image(20, "/opt/google/chrome/chrome");
  windows.set_image(30, "/usr/bin/gedit");
  windows.add(1, {.pid = 30, .title = "notes"});
  windows.add(2, {.pid = 20, .title = "Chrome"});
  windows.add(3, {.pid = 11, .title = "Second"});
  windows.add(4, {.pid = 10, .title = "First"});
  windows.set_foreground(3);

  std::map<std::uint32_t, std::vector<std::string>> arguments = {
      {10, {chromium, "--user-data-dir=" + (dir / "profile").string()}},
      {11, {chromium, "--user-data-dir=" + (dir / "profile").string()}}};
  NoHttp http;
  NodeSetup node(http, NodeSetupConfig{"", "", "/usr/bin/tar",
                                       [] { return std::optional<std::string>("/usr/bin"); },
                                       [&] { return dir / "node"; }, nullptr});
  BrowserProbePorts ports{windows,
                          node,
                          [&](std::uint32_t pid) { return arguments[pid]; },
                          [&] { return std::optional<std::filesystem::path>(dir / "config"); },
                          [&] { return dir / "data"; },
                          [](std::uint32_t) { return true; }};

  const Json answer = probe_browsers(ports, Json{{"folder", "Velquor"}, {"version", "1.0"}});
  const Json expected_browsers = Json::array({
      Json{{"app", "chromium"},
           {"dir", (dir / "profile").string()},
           {"exe", chromium},
           {"front", true},
           {"on", true},
           {"socket", Json{{"path", "/devtools/browser/abc"}, {"port", 40123}}}},
      Json{{"app", "chrome"},
           {"dir", (dir / "config/google-chrome").string()},
           {"exe", "/opt/google/chrome/chrome"},
           {"front", false},
           {"on", false},
           {"socket", nullptr}},
  });
  EXPECT_EQ(answer["browsers"], expected_browsers);
  EXPECT_EQ(answer["driver"], (dir / "data/Velquor/driver-1.0.mjs").string());
  EXPECT_EQ(answer["hasDriver"], true);
  EXPECT_EQ(answer["node"], std::filesystem::exists("/usr/bin/node") ? "/usr/bin/node" : "");
  EXPECT_EQ(to_json_text(answer).substr(0, 12), R"({"browsers":)");

  struct Case {
    Json args;
    std::string driver;
  };
  const Case kCases[] = {
      {Json{{"folder", "Velquor"}}, ""},
      {Json{{"folder", "Velquor"}, {"version", 1}}, ""},
      {Json::array(), ""},
      {Json{{"folder", "Other"}, {"version", "2"}}, (dir / "data/Other/driver-2.mjs").string()},
  };
  for (const auto& c : kCases) {
    const Json probed = probe_browsers(ports, c.args);
    EXPECT_EQ(probed["driver"], c.driver) << c.args;
    EXPECT_EQ(probed["hasDriver"], false) << c.args;
  }
}

// A profile in a shared folder such as /tmp may belong to someone else, whose files would point
// the driver at that user's port. CI runs as root, so "someone else" is a chown to another uid.
TEST(ProbeBrowsers, ReadsOnlyTheUsersOwnProfilesOfTheUsersOwnBrowsers) {
  const std::string chromium = "/usr/lib/chromium/chromium";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& profile)> change;
    bool other_user_process;
    Json expected;  // the one entry's socket, or null for no entry
  };
  const Json kSocket = Json{{"path", "/devtools/browser/abc"}, {"port", 40123}};
  const Json kNoEntry = nullptr;
  const Json kNullSocket = "null socket";
  auto owner = [](const std::filesystem::path& p) {
    ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
  };
  const Case kCases[] = {
      {"all ours", [](const auto&) {}, false, kSocket},
      {"folder of another owner", [&](const auto& p) { owner(p); }, false, kNoEntry},
      {"folder others may write", [](const auto& p) { ::chmod(p.c_str(), 0777); }, false, kNoEntry},
      {"Local State of another owner", [&](const auto& p) { owner(p / "Local State"); }, false,
       kNoEntry},
      {"port file of another owner", [&](const auto& p) { owner(p / "DevToolsActivePort"); }, false,
       kNullSocket},
      {"port file others may write",
       [](const auto& p) { ::chmod((p / "DevToolsActivePort").c_str(), 0666); }, false,
       kNullSocket},
      {"another user's browser", [](const auto&) {}, true, kNoEntry},
  };
  for (const auto& c : kCases) {
    fakes::TempDir dir;
    const auto profile = dir / "profile";
    dir.write("profile/Local State", R"({"devtools":{"remote_debugging":{"user-enabled":true}}})");
    dir.write("profile/DevToolsActivePort", "40123\n/devtools/browser/abc\n");
    ::chmod(profile.c_str(), 0700);
    c.change(profile);
    fakes::FakeWindowList windows;
    windows.set_image(10, chromium);
    windows.add(1, {.pid = 10, .title = "Chromium"});
    NoHttp http;
    NodeSetup node(http, NodeSetupConfig{"", "", "/usr/bin/tar", [] { return std::nullopt; },
                                         [&] { return dir / "node"; }, nullptr});
    BrowserProbePorts ports{
        windows,
        node,
        [&](std::uint32_t) {
          return std::vector<std::string>{chromium, "--user-data-dir=" + profile.string()};
        },
        [] { return std::nullopt; },
        [&] { return dir / "data"; },
        [&](std::uint32_t pid) { return pid == 10 && !c.other_user_process; }};
    const Json browsers = probe_browsers(ports, Json::object())["browsers"];
    if (c.expected.is_null()) {
      EXPECT_EQ(browsers, Json::array()) << c.name;
    } else {
      ASSERT_EQ(browsers.size(), 1u) << c.name;
      EXPECT_EQ(browsers[0]["socket"], c.expected == kNullSocket ? Json(nullptr) : c.expected)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace velq::desktop
