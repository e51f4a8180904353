#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fakes/comma_locale.h"
#include "fakes/file_size_limit.h"
#include "tool_test_support.h"
#include "tools/dispatch.h"

namespace velq::tools {
namespace {

using testing::read_all;
using testing::TempDir;

struct FilesTest : ::testing::Test {
  FilesTest() { testing::point_at(ctx, work.path(), work.path()); }
  Json call(const char* tool, Json args) { return pc_dispatch(ctx, tool, args); }
  TempDir work;
  ToolContext ctx;
};

std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

TEST_F(FilesTest, ListingPutsFoldersFirstThenLowerCaseOrder) {
  work.write("b.txt", "bb");
  work.write("A.txt", "a");
  work.write(".env", "secret");
  work.write("Zeta/inside.txt", "x");
  work.write("alpha/inside.txt", "x");
  std::filesystem::create_directories(work / ".git");
  work.write("\xC3\x89t\xC3\xA9.txt", "e");   // Été.txt sorts as été.txt, after b.txt
  work.write("a.txt.bak", "x");               // a name with a prefix comes after it
  work.write("weird\xFF.txt", "x");
  std::filesystem::create_directory_symlink(work / "alpha", work / "link-to-folder");
  std::filesystem::create_symlink(work / "nowhere", work / "broken-link");

  Json listing = call("list", {{"path", "/workspace/"}});
  EXPECT_FALSE(listing.contains("error"));
  EXPECT_EQ(listing["path"], "/workspace/");
  const std::vector<std::string> expected = {
      "alpha",    "Zeta",          "A.txt",     "a.txt.bak", "b.txt", "broken-link",
      "link-to-folder", "weird\xEF\xBF\xBD.txt", "\xC3\x89t\xC3\xA9.txt"};
  EXPECT_EQ(names(listing), expected);

  for (const auto& e : listing["entries"]) {
    const std::string name = e["name"];
    EXPECT_EQ(e["path"], "/workspace/" + name);
    EXPECT_EQ(e["isDirectory"], name == "alpha" || name == "Zeta") << name;
    EXPECT_GT(e["modified"].get<std::int64_t>(), 1'600'000'000'000) << name;
    if (name == "alpha") {
      EXPECT_EQ(e["size"], 0);
    }
    if (name == "b.txt") {
      EXPECT_EQ(e["size"], 2);
    }
  }
  EXPECT_EQ(listing["entries"][0].dump().substr(0, 15), "{\"isDirectory\":");
}

TEST_F(FilesTest, ListingEdgeCases) {
  auto old = work.write("old.txt", "x");
  timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  Json listing = call("list", {{"path", work.path().string() + "//"}});
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["modified"], 0);
  EXPECT_EQ(listing["entries"][0]["path"], work.path().string() + "/old.txt");

  std::filesystem::create_directories(work / "empty");
  EXPECT_EQ(call("list", {{"path", "/workspace/empty"}}),
            Json({{"entries", Json::array()}, {"path", "/workspace/empty"}}));

  EXPECT_EQ(call("list", {{"path", "/workspace/missing"}}),
            Json({{"entries", Json::array()},
                  {"error", "No such file or directory (os error 2)"},
                  {"path", "/workspace/missing"}}));
  EXPECT_EQ(call("list", {{"path", "/workspace/old.txt"}})["error"],
            "Not a directory (os error 20)");
  EXPECT_EQ(call("list", Json::object())["error"], "No such file or directory (os error 2)");
}

TEST_F(FilesTest, ReadSizeBoundariesAndBinaryContent) {
  work.write("exact.txt", std::string(1'000'000, 'a'));
  work.write("over.txt", std::string(1'000'001, 'a'));
  work.write("big.txt", std::string(2'540'000, 'a'));
  work.write("image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  work.write("bom.txt", "\xEF\xBB\xBFhi");

  Json exact = call("read", {{"path", "/workspace/exact.txt"}});
  EXPECT_EQ(exact["text"].get<std::string>().size(), 1'000'000u);
  EXPECT_EQ(exact["size"], 1'000'000);
  EXPECT_FALSE(exact.contains("error"));

  EXPECT_EQ(call("read", {{"path", "/workspace/over.txt"}}),
            Json({{"error", "That file is 1.0 MB, too long to show here."}, {"kind", "text"},
                  {"mime", "text/plain"}, {"path", "/workspace/over.txt"}, {"size", 1'000'001}}));
  EXPECT_EQ(call("read", {{"path", "/workspace/big.txt"}})["error"],
            "That file is 2.5 MB, too long to show here.");

  EXPECT_EQ(call("read", {{"path", "/workspace/image.png"}}),
            Json({{"error", "That file is not text."}, {"kind", "binary"},
                  {"mime", "application/octet-stream"}, {"path", "/workspace/image.png"},
                  {"size", 16}}));
  EXPECT_EQ(call("read", {{"path", "/workspace/bom.txt"}})["text"], "\xEF\xBB\xBFhi");

  std::filesystem::create_directories(work / "folder");
  EXPECT_EQ(call("read", {{"path", "/workspace/folder"}}),
            Json({{"error", "Is a directory (os error 21)"}, {"kind", "text"},
                  {"mime", "text/plain"}, {"path", "/workspace/folder"}}));
  EXPECT_EQ(call("read", {{"path", "/workspace/none"}})["error"],
            "No such file or directory (os error 2)");
}

TEST_F(FilesTest, TooLongSentenceIgnoresACommaLocale) {
  fakes::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  auto big = work.write("big.txt", "");
  ASSERT_EQ(::truncate(big.c_str(), 2'540'000), 0);
  EXPECT_EQ(call("read", {{"path", "/workspace/big.txt"}})["error"],
            "That file is 2.5 MB, too long to show here.");
}

TEST_F(FilesTest, ReadNeverRunsAwayOnFilesWithoutALength) {
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  auto fifo = std::async(std::launch::async, [&] { return call("read", {{"path", "/workspace/fifo"}}); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fifo.get()["text"], "");

  EXPECT_EQ(call("read", {{"path", "/dev/zero"}})["error"],
            "That file is 1.0 MB, too long to show here.");
  Json proc = call("read", {{"path", "/proc/self/status"}});
  EXPECT_NE(proc["text"].get<std::string>().find("Name:"), std::string::npos);
}

TEST_F(FilesTest, WriteTextAndBase64) {
  EXPECT_EQ(call("write", {{"path", "/workspace/new/deep/file.txt"}, {"content", "hi"}}),
            Json({{"path", "/workspace/new/deep/file.txt"}}));
  EXPECT_EQ(read_all(work / "new/deep/file.txt"), "hi");

  call("write", {{"path", "/workspace/bin"}, {"content", "AAEC/w=="}, {"encoding", "base64"}});
  EXPECT_EQ(read_all(work / "bin"), std::string("\x00\x01\x02\xFF", 4));
  call("write", {{"path", "/workspace/b64text"}, {"content", "AAEC/w=="}, {"encoding", "Base64"}});
  EXPECT_EQ(read_all(work / "b64text"), "AAEC/w==");

  call("write", {{"path", "/workspace/new/deep/file.txt"}});
  EXPECT_EQ(read_all(work / "new/deep/file.txt"), "");

  EXPECT_EQ(call("write", {{"path", "/workspace/nope/x"}, {"content", "QUJD\nQUJD"},
                           {"encoding", "base64"}}),
            Json({{"error", "Invalid symbol 10, offset 4."}, {"path", "/workspace/nope/x"}}));
  EXPECT_FALSE(std::filesystem::exists(work / "nope"));
}

TEST_F(FilesTest, WriteKeepsModeAndLinksAndLeavesNoTemporaryFile) {
  auto script = work.write("script.sh", "old");
  std::filesystem::permissions(script, std::filesystem::perms(0750));
  std::filesystem::create_symlink(script, work / "link.sh");
  EXPECT_EQ(call("write", {{"path", "/workspace/link.sh"}, {"content", "new"}}),
            Json({{"path", "/workspace/link.sh"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(work / "link.sh"));
  EXPECT_EQ(read_all(script), "new");
  EXPECT_EQ(std::filesystem::status(script).permissions(), std::filesystem::perms(0750));

  std::filesystem::create_directories(work / "dir");
  EXPECT_EQ(call("write", {{"path", "/workspace/dir"}, {"content", "x"}})["error"],
            "Is a directory (os error 21)");
  EXPECT_EQ(call("write", {{"path", "/workspace/script.sh/below"}, {"content", "x"}})["error"],
            "Not a directory (os error 20)");
  EXPECT_EQ(call("write", {{"path", ""}, {"content", "x"}})["error"],
            "No such file or directory (os error 2)");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(work.path())) {
    left.push_back(e.path().filename());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir", "link.sh", "script.sh"}));
}

// A replace through a new file would break a hard link, hand another person's file to us, or
// fail in a folder we may not write; such files are written in place.
TEST_F(FilesTest, WriteKeepsTheIdentityOfFilesItCannotReplace) {
  auto shared = work.write("shared.txt", "old");
  std::filesystem::create_hard_link(shared, work / "other-name.txt");
  auto theirs = work.write("theirs.txt", "old");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
  }

  for (const char* name : {"shared.txt", "theirs.txt"}) {
    struct stat before {};
    ASSERT_EQ(::stat((work / name).c_str(), &before), 0);
    EXPECT_EQ(call("write", {{"path", std::string("/workspace/") + name}, {"content", "new"}}),
              Json({{"path", std::string("/workspace/") + name}}));
    struct stat after {};
    ASSERT_EQ(::stat((work / name).c_str(), &after), 0);
    EXPECT_EQ(read_all(work / name), "new") << name;
    EXPECT_EQ(after.st_ino, before.st_ino) << name;
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(after.st_gid, before.st_gid) << name;
  }
  EXPECT_EQ(read_all(work / "other-name.txt"), "new");

  if (!root) {
    // A writable file in a folder we cannot write to.
    auto locked = work.write("locked/file.txt", "old");
    std::filesystem::permissions(work / "locked", std::filesystem::perms(0555));
    EXPECT_EQ(call("write", {{"path", "/workspace/locked/file.txt"}, {"content", "new"}}),
              Json({{"path", "/workspace/locked/file.txt"}}));
    std::filesystem::permissions(work / "locked", std::filesystem::perms(0755));
    EXPECT_EQ(read_all(locked), "new");
  }
}

// An in-place write that cannot finish (the disk full, here a file size limit) puts the old
// content back under every name; one that finishes leaves exactly the new content.
TEST_F(FilesTest, AnInPlaceWriteThatFailsPartWayLeavesTheOldContent) {
  const std::string old = "old content, longer than the new one";
  auto shared = work.write("shared.txt", old);
  std::filesystem::create_hard_link(shared, work / "other-name.txt");
  {
    fakes::FileSizeLimit full(4096);
    const Json answer =
        call("write", {{"path", "/workspace/shared.txt"}, {"content", std::string(1 << 20, 'n')}});
    EXPECT_EQ(answer, Json({{"error", "File too large (os error 27)"},
                            {"path", "/workspace/shared.txt"}}));
  }
  EXPECT_EQ(read_all(shared), old);
  EXPECT_EQ(read_all(work / "other-name.txt"), old);
  EXPECT_EQ(std::filesystem::hard_link_count(shared), 2u);

  EXPECT_EQ(call("write", {{"path", "/workspace/other-name.txt"}, {"content", "new"}}),
            Json({{"path", "/workspace/other-name.txt"}}));
  EXPECT_EQ(read_all(shared), "new");
  EXPECT_EQ(std::filesystem::hard_link_count(shared), 2u);
}

TEST_F(FilesTest, NewFilesFollowTheUmask) {
  const mode_t old = ::umask(027);
  call("write", {{"path", "/workspace/fresh.txt"}, {"content", "x"}});
  ::umask(old);
  EXPECT_EQ(std::filesystem::status(work / "fresh.txt").permissions(),
            std::filesystem::perms(0640));
}

TEST_F(FilesTest, Remove) {
  auto file = work.write("gone.txt", "x");
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  EXPECT_EQ(call("remove", {{"path", "/workspace/gone.txt"}}), Json({{"path", "/workspace/gone.txt"}}));
  EXPECT_FALSE(std::filesystem::exists(file));

  std::filesystem::create_directories(work / "folder");
  EXPECT_EQ(call("remove", {{"path", "/workspace/folder"}}),
            Json({{"error", "Is a directory (os error 21)"}, {"path", "/workspace/folder"}}));
  EXPECT_TRUE(std::filesystem::exists(work / "folder"));
  EXPECT_EQ(call("remove", {{"path", "/workspace/gone.txt"}})["error"],
            "No such file or directory (os error 2)");
}

TEST(ListingOrder, CompareEntries) {
  ListEntry folder{true, 0, "zeta"}, upper{false, 0, "B"}, lower{false, 0, "a"},
      sigma{false, 0, "\xCE\xA3"};  // Σ lower-cases to σ
  EXPECT_TRUE(compare_listing_entries(folder, lower));
  EXPECT_FALSE(compare_listing_entries(lower, folder));
  EXPECT_TRUE(compare_listing_entries(lower, upper));
  EXPECT_TRUE(compare_listing_entries(upper, sigma));
}

}  // namespace
}  // namespace velq::tools
