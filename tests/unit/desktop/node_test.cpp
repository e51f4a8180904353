#include "desktop/node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

using FakeHttp = fakes::FakeHttpClient;

std::filesystem::path executable(const fakes::TempDir& dir, const std::string& name,
                                 unsigned mode = 0755) {
  auto file = dir.write(name, "#!/bin/sh\n");
  ::chmod(file.c_str(), mode);
  return file;
}

struct Rig {
  fakes::TempDir dir;
  FakeHttp http;
  std::string path;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  std::atomic<int> starts{0};
  std::unique_ptr<NodeSetup> setup;

  explicit Rig(std::string digest = {}, std::filesystem::path tar = "/usr/bin/tar") {
    http.error.clear();
    NodeSetupConfig config{"http://site.test", std::move(digest), std::move(tar),
                           [this] { return std::optional<std::string>(path); },
                           [this] { return dir / "data/Velquor/node-v24.22.2/node"; },
                           [this](std::function<void()> body) {
                             std::lock_guard<std::mutex> hold(threads_mutex);
                             ++starts;
                             threads.emplace_back(std::move(body));
                           }};
    setup = std::make_unique<NodeSetup>(http, std::move(config));
  }
  ~Rig() {
    for (auto& t : threads) t.join();
  }
  std::filesystem::path own() const { return dir / "data/Velquor/node-v24.22.2/node"; }
};

TEST(FindNode, PathEntriesInOrderOnlyExecutableRegularFiles) {
  Rig rig;
  executable(rig.dir, "a/node/placeholder");      // a/node is a folder
  executable(rig.dir, "b/node", 0644);            // no execute bit
  executable(rig.dir, "c/node.cmd");
  const auto c = executable(rig.dir, "d/node");
  executable(rig.dir, "e/node");
  const std::string d = (rig.dir / "a").string() + "::" + (rig.dir / "b").string() + ":" +
                        (rig.dir / "c").string() + ":" + (rig.dir / "d").string() + ":" +
                        (rig.dir / "e").string();
  rig.path = d;
  EXPECT_EQ(rig.setup->find_node(), c);
  rig.path = (rig.dir / "e").string() + ":" + (rig.dir / "d").string();
  EXPECT_EQ(rig.setup->find_node(), rig.dir / "e/node");
  // An empty entry is not the working folder.
  rig.path = ":";
  EXPECT_EQ(rig.setup->find_node(), std::nullopt);
}

TEST(FindNode, ThePrivateCopyAfterPath) {
  Rig rig;
  rig.dir.write("data/Velquor/node-v24.22.2/node", "#!/bin/sh\n");
  ::chmod(rig.own().c_str(), 0755);
  EXPECT_EQ(rig.setup->find_node(), rig.own());
}

TEST(FindNode, WithoutADigestNothingIsDownloaded) {
  Rig rig;
  EXPECT_EQ(rig.setup->find_node(), std::nullopt);
  EXPECT_FALSE(rig.setup->can_set_up());
  EXPECT_EQ(rig.starts.load(), 0);
  EXPECT_TRUE(rig.http.requests.empty());
}

TEST(FindNode, ConcurrentSearchesStartOneSetUp) {
  Rig rig(std::string(64, 'a'));
  rig.http.error = "Could not resolve host";
  rig.http.held = true;
  {
    std::vector<std::thread> searches;
    for (int i = 0; i < 8; ++i) {
      searches.emplace_back([&] { EXPECT_EQ(rig.setup->find_node(), std::nullopt); });
    }
    for (auto& t : searches) t.join();
  }
  EXPECT_TRUE(rig.setup->setup_running());
  rig.http.held = false;
  for (auto& t : rig.threads) t.join();
  rig.threads.clear();
  EXPECT_EQ(rig.starts.load(), 1);
  EXPECT_FALSE(rig.setup->setup_running());
  // A failed attempt leaves nothing behind: the next search tries again.
  EXPECT_EQ(rig.setup->find_node(), std::nullopt);
  EXPECT_EQ(rig.starts.load(), 2);
}

// A tarball holding node-v24.22.2-linux-x64/<member>.
std::string tarball(const fakes::TempDir& dir, const std::string& member) {
  executable(dir, "src/node-v24.22.2-linux-x64/" + member);
  const auto archive = dir / "node.tar.gz";
  platform::ProcessSpec tar{"/usr/bin/tar", {"-czf", archive.string(), "-C", (dir / "src").string(),
                                             "node-v24.22.2-linux-x64"}};
  auto out = platform::capture_output(tar);
  std::ifstream in(archive, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NodeSetUp, DownloadChecksAndUnpacks) {
  fakes::TempDir source, other_source;
  const std::string good = tarball(source, "bin/node");
  const std::string no_member = tarball(other_source, "lib/other");
  struct Case {
    std::string body;
    long status;
    std::string digest;
    std::string error;  // empty: success
  };
  const Case kCases[] = {
      {good, 200, std::string(64, '0'), "Node.js did not match its checksum."},
      {"", 404, sha256_hex(""), "The download site answered with HTTP status 404."},
      {no_member, 200, sha256_hex(no_member), "Node.js could not be unpacked."},
      {good, 200, sha256_hex(good), ""},
  };
  for (const auto& c : kCases) {
    Rig rig(c.digest);
    rig.http.response = {c.status, c.body};
    auto done = rig.setup->try_setup();
    ASSERT_EQ(rig.http.requests.size(), 1u);
    EXPECT_EQ(rig.http.requests[0].url,
              "http://site.test/dist/v24.22.2/node-v24.22.2-linux-x64.tar.gz");
    EXPECT_EQ(rig.http.requests[0].max_redirects, 10);
    EXPECT_GE(rig.http.requests[0].max_bytes, std::size_t{100} << 20);
    EXPECT_EQ(rig.http.requests[0].timeout, std::chrono::seconds(900));
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(rig.setup->find_node(), rig.own());
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
      EXPECT_FALSE(std::filesystem::exists(rig.own()));
    }
    // Only the private folder is left: no archive and no scratch folder.
    std::vector<std::string> left;
    if (std::filesystem::exists(rig.dir / "data/Velquor")) {
      for (auto& e : std::filesystem::recursive_directory_iterator(rig.dir / "data/Velquor")) {
        left.push_back(std::filesystem::relative(e.path(), rig.dir / "data/Velquor").string());
      }
    }
    std::sort(left.begin(), left.end());
    if (c.error.empty()) {
      EXPECT_EQ(left, (std::vector<std::string>{"node-v24.22.2", "node-v24.22.2/node"}));
    } else if (c.status == 200 && c.error != "Node.js did not match its checksum.") {
      EXPECT_EQ(left, (std::vector<std::string>{"node-v24.22.2"}));
    } else {
      EXPECT_TRUE(left.empty()) << c.error;  // nothing written before the digest matched
    }
  }
}

TEST(NodeSetUp, ASearchDuringTheUnpackNeverSeesAPartialFile) {
  fakes::TempDir tools;
  // A tar that writes node in two halves with a pause between them.
  const auto slow_tar = tools.write("tar", R"(#!/bin/sh
while [ "$1" != "-C" ]; do shift; done
printf '#!/bin/sh\n' > "$2/node"; chmod 755 "$2/node"; sleep 0.4; echo 'exit 0' >> "$2/node"
)");
  ::chmod(slow_tar.c_str(), 0755);
  Rig rig(sha256_hex("archive"), slow_tar);
  rig.http.response = {200, "archive"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.setup->find_node(), std::nullopt);
  bool seen_partial = false;
  while (rig.setup->setup_running()) {
    if (auto node = rig.setup->find_node()) {
      std::ifstream in(*node);
      seen_partial |= std::string(std::istreambuf_iterator<char>(in), {}) != "#!/bin/sh\nexit 0\n";
    }
  }
  EXPECT_FALSE(seen_partial);
  EXPECT_EQ(rig.setup->find_node(), rig.own());
  EXPECT_EQ(rig.starts.load(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NodeSetUp, AFailureIsOneLineOnStandardError) {
  Rig rig(std::string(64, 'a'));
  rig.http.error = "Couldn't connect to server";
  testing::internal::CaptureStderr();
  rig.setup->setup_node();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Node.js was not set up: Couldn't connect to server\n");
  EXPECT_FALSE(rig.setup->setup_running());
}

}  // namespace
}  // namespace velq::desktop
