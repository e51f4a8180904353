#include "shell/update/update_task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "fakes/temp_dir.h"
#include "loopback_server.h"
#include "release_fixtures.h"
#include "shell/update/manifest.h"

namespace velq::update {
namespace {

using testing::LoopbackServer;
using testing::make_targz;
using testing::make_test_key;
using testing::sign;
using testing::TarEntry;

constexpr const char* kManifestPath = "/ziduviz/latest.json";
constexpr const char* kPackagePath = "/releases/velq-ziduviz.tar.gz";

// A signature whose trusted comment names the release's version.
std::string signed_as(const testing::TestKey& key, const std::string& package,
                      const std::string& version) {
  return sign(
      key, package,
      {.trusted_comment = "timestamp:1765000000\tfile:velq-ziduviz.tar.gz\tversion:" + version});
}

// Everything the task did, in order, as one list.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeHost : public UpdateHost {
 public:
  FakeHost(Log& log, const std::filesystem::path& exe) : log_(log), exe_(exe) {}
  // Notes what the executable holds at the tear-down, to show the order.
  void tear_down() override { log_.add("tear down over " + read_file(exe_).value_or("?")); }
  void restart(const std::filesystem::path& executable) override {
    log_.add("restart " + executable.string());
  }

 private:
  Log& log_;
  const std::filesystem::path& exe_;
};

// Notes each sleep and returns at once, or runs `after_sleep` first.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Log& log, std::function<void()> after_sleep = {})
      : log_(log), after_sleep_(std::move(after_sleep)) {}
  SteadyTime steady_now() override { return {}; }
  BootTime boot_now() override { return {}; }
  std::int64_t wall_ms() override { return 0; }
  void sleep_for(Millis duration) override {
    log_.add("sleep " + std::to_string(duration.count() / 1000) + " s");
    if (after_sleep_) after_sleep_();
  }

 private:
  Log& log_;
  std::function<void()> after_sleep_;
};

class UpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    exe_ = folder_ / "velq-ziduviz";
    ASSERT_TRUE(write_file_replacing(exe_, "old program", {0755, {}}).has_value());
    config_.endpoint = server_.url(kManifestPath);
    config_.public_key = key_.public_key_text;
    config_.version = "1.15.2";
    config_.executable = exe_;
    config_.clock = &clock_;
    config_.http = platform::make_http_client();
  }

  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& path = kPackagePath) {
    const std::string manifest = R"({"version":")" + version +
                                 R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                                 R"("platforms":{"linux-x86_64":{"url":")" + server_.url(path) +
                                 R"(","signature":")" + signature + R"("}}})";
    server_.set(kManifestPath, {200, manifest, {}});
    server_.set(path, {200, package, {}});
  }
  std::string good_package() const {
    return make_targz({{"velq-ziduviz", TarEntry::Kind::kFile, "new program"}});
  }
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  testing::TestKey key_ = make_test_key();
  LoopbackServer server_;
  Log log_;
  FakeClock clock_{log_};
  fakes::TempDir temp_;
  const std::filesystem::path& folder_ = temp_.path();
  std::filesystem::path exe_;
  FakeHost host_{log_, exe_};
  UpdateConfig config_;
};

TEST_F(UpdateTaskTest, EqualOrLowerVersionNeverAsksForThePackage) {
  int checks = 0;
  for (const std::string version : {"1.15.2", "1.14.9", "1.15.2-rc.1", "0.99.0"}) {
    const std::string package = good_package();
    publish(version, package, signed_as(key_, package, version));
    auto outcome = check_once(host_, config_);
    ++checks;
    ASSERT_TRUE(outcome.has_value()) << version << ": " << outcome.error();
    EXPECT_EQ(*outcome, CheckOutcome::kNoUpdate) << version;
    EXPECT_EQ(server_.hits(kManifestPath), checks);
    EXPECT_EQ(server_.hits(kPackagePath), 0) << version;
  }
  EXPECT_EQ(server_.header(kManifestPath, "accept"), "application/json");
  EXPECT_EQ(read_file(exe_).value_or(""), "old program");
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(UpdateTaskTest, NewerReleaseReplacesTheExecutableThenTearsDownAndRestarts) {
  for (const std::string version : {"1.16.0-beta.1", "1.15.2+1", "1.15.3", "2.0.0"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(write_file_replacing(exe_, "old program", {0755, {}}).has_value());
    const auto before = log_.entries().size();
    const std::string package = good_package();
    publish(version, package, signed_as(key_, package, version));
    auto outcome = check_once(host_, config_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, CheckOutcome::kInstalled);
    EXPECT_EQ(read_file(exe_).value_or(""), "new program");
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before], "tear down over new program");
    EXPECT_EQ(entries[before + 1], "restart " + exe_.string());
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"velq-ziduviz"});
  }
  EXPECT_EQ(server_.header(kPackagePath, "accept"), "application/octet-stream");
}

TEST_F(UpdateTaskTest, BadReleasesInstallNothingChangeNothingVisibleAndAreRetried) {
  const auto other = make_test_key();
  const std::string package = good_package();
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string unsafe = make_targz({{"../velq-ziduviz", TarEntry::Kind::kFile, "evil"}});

  struct Case {
    std::string name;
    std::function<void()> publish;
  };
  const std::vector<Case> kCases = {
      {"signed by another key",
       [&] { publish("1.16.0", package, signed_as(other, package, "1.16.0")); }},
      {"tampered package",
       [&] { publish("1.16.0", tampered, signed_as(key_, package, "1.16.0")); }},
      {"signed unsafe package",
       [&] { publish("1.16.0", unsafe, signed_as(key_, unsafe, "1.16.0")); }},
      {"package missing",
       [&] {
         publish("1.16.0", package, signed_as(key_, package, "1.16.0"));
         server_.set(kPackagePath, {404, "", {}});
       }},
      {"manifest error status",
       [&] {
         server_.set(kManifestPath, {500, "{}", {}});
       }},
      {"manifest garbage",
       [&] {
         server_.set(kManifestPath, {200, "<html>", {}});
       }},
      {"no entry for this target",
       [&] {
         server_.set(kManifestPath, {200,
                                     R"({"version":"9.0.0","platforms":{"windows-x86_64":)"
                                     R"({"url":"u","signature":"s"}}})",
                                     {}});
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.publish();
    const int manifest_hits = server_.hits(kManifestPath);
    const int package_hits = server_.hits(kPackagePath);
    // Two rounds: the same release is asked for again after the sleep.
    run_checks(host_, config_, 2);
    EXPECT_EQ(server_.hits(kManifestPath), manifest_hits + 2);
    if (server_.hits(kPackagePath) != package_hits) {
      EXPECT_EQ(server_.hits(kPackagePath), package_hits + 2);
    }
    EXPECT_EQ(read_file(exe_).value_or(""), "old program");
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"velq-ziduviz"});
  }
  // No tear-down and no restart ever; only the sleeps between the checks.
  for (const auto& entry : log_.entries()) EXPECT_EQ(entry, "sleep 21600 s");
}

TEST(TrustedComment, NamesTheManifestsReleaseByVersionOrFileName) {
  struct Case {
    const char* comment;
    const char* version;
    const char* url;
    bool names;
  };
  const char* kUrl = "https://x.test/r/velq-ziduviz-1.16.0-linux-x86_64.tar.gz?sig=1";
  const Case kCases[] = {
      {"timestamp:1765000000\tfile:velq-ziduviz-1.16.0-linux-x86_64.tar.gz", "1.16.0", kUrl, true},
      {"timestamp:1765000000 version:1.16.0", "1.16.0", "https://x.test/p.tar.gz", true},
      {"version:1.16.0-beta.1", "1.16.0-beta.1", "https://x.test/p.tar.gz", true},
      {"file:v2.0.0.tar.gz", "2.0.0", "https://x.test/v2.0.0.tar.gz", true},
      {"file:app-1.15.2+1.tar.gz", "1.15.2+1", "https://x.test/app-1.15.2+1.tar.gz", true},
      // An older package, or a name that only holds the version inside a longer one.
      {"timestamp:1765000000\tfile:velq-ziduviz-1.14.0-linux-x86_64.tar.gz", "1.16.0", kUrl, false},
      {"version:1.14.0", "1.16.0", kUrl, false},
      {"version:1.16.0.1", "1.16.0", kUrl, false},
      {"file:app-11.16.0.tar.gz", "1.16.0", "https://x.test/app-11.16.0.tar.gz", false},
      {"file:app-1.16.0.1.tar.gz", "1.16.0", "https://x.test/app-1.16.0.1.tar.gz", false},
      {"file:app-1.16.0+2.tar.gz", "1.16.0", "https://x.test/app-1.16.0+2.tar.gz", false},
      {"file:app-1.16.01.tar.gz", "1.16.0", "https://x.test/app-1.16.01.tar.gz", false},
      // A pre-release of the version is not the release, nor another pre-release of it.
      {"timestamp:1765000000\tfile:velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", "1.16.0-rc.2",
       "https://x.test/r/velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", "1.16.0-rc",
       "https://x.test/r/velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-beta-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-beta-x86_64.tar.gz", false},
      {"file:app-1.16.0~rc1.tar.gz", "1.16.0", "https://x.test/app-1.16.0~rc1.tar.gz", false},
      // A pre-release that begins with a word of the target, or that goes on after "." with a
      // letter; a version that ends another one's pre-release or build metadata.
      {"file:velq-ziduviz-1.16.0-linux-rc.1.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-linux-rc.1.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-linux-rc.1-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-linux-rc.1-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-x86_64.2-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-x86_64.2-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-rc.beta-linux-x86_64.tar.gz", "1.16.0-rc",
       "https://x.test/r/velq-ziduviz-1.16.0-rc.beta-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.0.0+1.16.0-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.0.0+1.16.0-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-2.0.0-1.16.0-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-2.0.0-1.16.0-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0+b1-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0+b1-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.00-linux-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.00-linux-x86_64.tar.gz", false},
      {"file:velq-ziduviz-1.16.0-RC.1-linux-x86_64.tar.gz", "1.16.0-rc.1",
       "https://x.test/r/velq-ziduviz-1.16.0-RC.1-linux-x86_64.tar.gz", false},
      // The pre-release itself, and the target's words after the version.
      {"file:velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", "1.16.0-rc.1",
       "https://x.test/r/velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz", true},
      {"file:velq-ziduviz-1.16.0-linux.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-linux.tar.gz", true},
      {"file:velq-ziduviz-1.16.0-x86_64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-x86_64.tar.gz", true},
      {"file:velq-ziduviz_1.16.0_amd64.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz_1.16.0_amd64.tar.gz", true},
      {"file:velq-ziduviz-1.16.0+b1-linux-x86_64.tar.gz", "1.16.0+b1",
       "https://x.test/r/velq-ziduviz-1.16.0+b1-linux-x86_64.tar.gz", true},
      {"file:velq-ziduviz-1.16.0-linux-x86_64", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-linux-x86_64", true},
      {"file:velq-ziduviz-1.16.0-linuxish.tar.gz", "1.16.0",
       "https://x.test/r/velq-ziduviz-1.16.0-linuxish.tar.gz", false},
      // The signed file name must be the one served.
      {"file:velq-ziduviz-1.16.0-linux-x86_64.tar.gz", "1.16.0", "https://x.test/old.tar.gz",
       false},
      {"file:velq-ziduviz.tar.gz", "1.16.0", "https://x.test/velq-ziduviz.tar.gz", false},
      {"timestamp:1765000000", "1.16.0", kUrl, false},
      {"", "1.16.0", kUrl, false},
  };
  for (const auto& c : kCases) {
    Release release;
    release.version_text = c.version;
    release.url = c.url;
    EXPECT_EQ(trusted_comment_names(c.comment, release, "linux-x86_64"), c.names)
        << c.comment << " / " << c.url;
  }
}

TEST_F(UpdateTaskTest, AHigherVersionOverAnOlderSignedPackageInstallsNothing) {
  const std::string older = make_targz({{"velq-ziduviz", TarEntry::Kind::kFile, "older program"}});
  const std::string file = "velq-ziduviz-1.14.0-linux-x86_64.tar.gz";
  const std::string comment = "timestamp:1700000000\tfile:" + file;
  // Served under its own name and under the new version's: the signature names 1.14.0 both times.
  for (const std::string& path :
       {"/releases/" + file, std::string("/releases/velq-ziduviz-1.16.0-linux-x86_64.tar.gz")}) {
    publish("1.16.0", older, sign(key_, older, {.trusted_comment = comment}), path);
    run_checks(host_, config_, 2);
    EXPECT_EQ(read_file(exe_).value_or(""), "old program") << path;
  }
  for (const auto& entry : log_.entries()) EXPECT_EQ(entry, "sleep 21600 s");

  // Named by its file, the same release installs.
  const std::string newer = make_targz({{"velq-ziduviz", TarEntry::Kind::kFile, "new program"}});
  const std::string name = "velq-ziduviz-1.16.0-linux-x86_64.tar.gz";
  publish("1.16.0", newer, sign(key_, newer, {.trusted_comment = "timestamp:1\tfile:" + name}),
          "/releases/" + name);
  auto outcome = check_once(host_, config_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, CheckOutcome::kInstalled);
}

// minisign's default comment names the file, whose version holds the pre-release: served as the
// release, or as a later pre-release, it installs nothing on 1.15.2 or on 1.16.0-rc.2.
TEST_F(UpdateTaskTest, APreReleasePackageIsNotTakenForAnotherVersion) {
  const std::string rc = make_targz({{"velq-ziduviz", TarEntry::Kind::kFile, "rc program"}});
  const std::string file = "velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz";
  const std::string signature = sign(key_, rc, {.trusted_comment = "timestamp:1\tfile:" + file});
  for (const char* running : {"1.15.2", "1.16.0-rc.0"}) {
    config_.version = running;
    for (const char* offered : {"1.16.0", "1.16.0-rc.2"}) {
      publish(offered, rc, signature, "/releases/" + file);
      auto outcome = check_once(host_, config_);
      EXPECT_FALSE(outcome.has_value()) << running << " offered " << offered;
      EXPECT_EQ(read_file(exe_).value_or(""), "old program") << running << " offered " << offered;
    }
  }
}

// The release installed last reports a version below the manifest's (a build mislabelled): its
// bytes are in place already, so nothing is installed and nothing restarts.
TEST_F(UpdateTaskTest, TheExecutableInPlaceIsNeverInstalledAgain) {
  const std::string package = good_package();
  publish("1.16.0", package, signed_as(key_, package, "1.16.0"));
  ASSERT_EQ(check_once(host_, config_).value_or(CheckOutcome::kNoUpdate), CheckOutcome::kInstalled);
  const auto after_install = log_.entries().size();
  for (int round = 0; round < 3; ++round) {
    auto outcome = check_once(host_, config_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, CheckOutcome::kNoUpdate);
  }
  EXPECT_EQ(log_.entries().size(), after_install);
  EXPECT_EQ(read_file(exe_).value_or(""), "new program");
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"velq-ziduviz"});
}

// Records the byte limit of every request, then asks the real client.
class LimitsHttp : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> get(const platform::HttpRequest& request) override {
    limits.push_back(request.max_bytes);
    return real->get(request);
  }
  std::shared_ptr<platform::HttpClient> real = platform::make_http_client();
  std::vector<std::size_t> limits;
};

TEST_F(UpdateTaskTest, AFolderThatCannotTakeTheFileFetchesNoPackage) {
  const std::string package = good_package();
  publish("1.16.0", package, signed_as(key_, package, "1.16.0"));
  auto http = std::make_shared<LimitsHttp>();
  config_.http = http;
  // CI runs as root, for whom every folder is writable: a file where the folder must be.
  ASSERT_TRUE(write_file_replacing(folder_ / "not-a-folder", "x").has_value());
  UpdateConfig config = config_;
  config.executable = folder_ / "not-a-folder/velq-ziduviz";
  run_checks(host_, config, 2);
  EXPECT_EQ(server_.hits(kManifestPath), 2);
  EXPECT_EQ(server_.hits(kPackagePath), 0);
  EXPECT_EQ(http->limits.size(), 2u);

  // Where it can, the package is asked for with a limit near its size, not the executable's.
  ASSERT_EQ(check_once(host_, config_).value_or(CheckOutcome::kNoUpdate), CheckOutcome::kInstalled);
  ASSERT_EQ(http->limits.size(), 4u);
  EXPECT_EQ(http->limits.back(), std::size_t{64} << 20);
}

TEST_F(UpdateTaskTest, NoKeyOrBadSettingsDropTheCheckBeforeAnyRequest) {
  const std::string package = good_package();
  publish("1.16.0", package, signed_as(key_, package, "1.16.0"));
  struct Case {
    std::string name;
    std::function<void(UpdateConfig&)> change;
    std::string error;
  };
  const std::vector<Case> kCases = {
      {"no key", [](UpdateConfig& c) { c.public_key = ""; }, "No update key is set."},
      {"bad key", [](UpdateConfig& c) { c.public_key = "RWQ="; },
       "The update key is no minisign public key."},
      {"bad running version", [](UpdateConfig& c) { c.version = "1.15"; },
       "\"1.15\" is no semantic version."},
      {"no endpoint", [](UpdateConfig& c) { c.endpoint = ""; }, "No update endpoint is set."},
  };
  for (const auto& c : kCases) {
    UpdateConfig config = config_;
    c.change(config);
    const auto outcome = check_once(host_, config);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
  }
  EXPECT_EQ(server_.hits(kManifestPath), 0);
  EXPECT_EQ(read_file(exe_).value_or(""), "old program");
  EXPECT_TRUE(log_.entries().empty());
}

// An HTTP client that notes each request in the log and fails it, as with no network.
class OfflineHttp : public platform::HttpClient {
 public:
  explicit OfflineHttp(Log& log) : log_(log) {}
  Result<platform::HttpResponse> get(const platform::HttpRequest& request) override {
    log_.add("get " + request.url);
    return unexpected("Couldn't connect to server");
  }

 private:
  Log& log_;
};

TEST_F(UpdateTaskTest, ChecksAtOnceThenEverySixHoursAlsoWhenUnreachable) {
  config_.endpoint = "https://updates.invalid/ziduviz/latest.json";
  config_.http = std::make_shared<OfflineHttp>(log_);
  run_checks(host_, config_, 3);
  const std::string get = "get " + config_.endpoint;
  EXPECT_EQ(log_.entries(), (std::vector<std::string>{get, "sleep 21600 s", get, "sleep 21600 s",
                                                      get, "sleep 21600 s"}));
}

TEST_F(UpdateTaskTest, APackageManagedInstallIsNeverCheckedAndSaysSoOnce) {
  config_.http = std::make_shared<OfflineHttp>(log_);
  config_.notice = [this](const std::string& line) { log_.add("notice " + line); };
  config_.executable = "/usr/bin/velq-ziduviz";
  run_checks(host_, config_, 3);
  EXPECT_EQ(log_.entries(), std::vector<std::string>{"notice " + package_managed_notice()});
  EXPECT_EQ(package_managed_notice(),
            "Velquor Ziduviz was installed by the package manager, which updates it: it does not "
            "update itself.");
}

TEST(PackageManagedTest, OnlyTheSystemFoldersUnderUsr) {
  struct Case {
    const char* path;
    bool managed;
  };
  const Case kCases[] = {
      {"/usr/bin/velq-ziduviz", true},
      {"/usr/lib/velq/velq-ziduviz", true},
      {"/usr/local/bin/velq-ziduviz", false},  // the administrator's own install
      {"/usr/bin/../local/bin/velq-ziduviz", false},
      {"/opt/velq/velq-ziduviz", false},  // an unpacked tar.gz
      {"/home/me/.local/bin/velq-ziduviz", false},
      {"/usrx/bin/velq-ziduviz", false},
      {"usr/bin/velq-ziduviz", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_package_managed(c.path), c.managed) << c.path;
}

// The task's thread owns these for the rest of the process; they are never freed.
struct Running {
  Log log;
  std::filesystem::path exe = "/nonexistent/velq-ziduviz";
  std::promise<void> asked;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::promise<void> slept;
  std::promise<void> never;
};

class BlockingHttp : public platform::HttpClient {
 public:
  explicit BlockingHttp(Running& r) : r_(r) {}
  Result<platform::HttpResponse> get(const platform::HttpRequest&) override {
    r_.asked.set_value();
    r_.answered.wait();
    return platform::HttpResponse{503, ""};
  }

 private:
  Running& r_;
};

TEST(UpdateTaskStart, ReturnsAtOnceAndChecksOnItsOwnThread) {
  auto* running = new Running;
  // The task stays in its first sleep for the rest of the test run.
  auto* clock = new FakeClock(running->log, [running] {
    running->slept.set_value();
    running->never.get_future().wait();
  });
  auto* host = new FakeHost(running->log, running->exe);
  auto asked = running->asked.get_future();
  auto slept = running->slept.get_future();
  UpdateConfig config;
  config.endpoint = "https://updates.invalid/ziduviz/latest.json";
  config.public_key = make_test_key().public_key_text;
  config.version = "1.15.2";
  config.clock = clock;
  config.http = std::make_shared<BlockingHttp>(*running);

  // The first check is still waiting for its answer when the start returns.
  start_update_task(*host, config);
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  running->answer.set_value();
  ASSERT_EQ(slept.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(running->log.entries(), std::vector<std::string>{"sleep 21600 s"});
}

}  // namespace
}  // namespace velq::update
