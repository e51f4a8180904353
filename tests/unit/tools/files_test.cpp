#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

// Sets an entry's modification time, without following a link.
void set_modified(const std::filesystem::path& path, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Listed {
  std::string name;  // as the answer shows it
  bool is_directory;
  std::uint64_t size;
};

// The answer the object writer gives for `entries` (in order) under the listed path `text`.
std::string expected_listing(const std::string& text, const std::string& prefix,
                             const std::vector<Listed>& entries, std::int64_t modified) {
  Json list = Json::array();
  for (const auto& e : entries) {
    list.push_back({{"isDirectory", e.is_directory}, {"modified", modified}, {"name", e.name},
                    {"path", prefix + e.name}, {"size", e.size}});
  }
  return to_json_text(Json{{"entries", list}, {"path", text}});
}

// The listing's text is written without building the answer object: it must be that object's
// text byte for byte, whatever the names hold.
TEST_F(FilesTest, ListingTextIsTheAnswerObjectsOwnText) {
  struct Case {
    const char* what;
    std::string name;   // on disk
    std::string shown;  // in the answer
  };
  const std::vector<Case> cases = {
      {"ordinary", "notes.txt", "notes.txt"},
      {"quotes and backslashes", "say \"hi\" \\ there", "say \"hi\" \\ there"},
      {"control characters", "tab\there\nline\x01\x1f\x7f", "tab\there\nline\x01\x1f\x7f"},
      {"non-ASCII", "\xC3\x89t\xC3\xA9 \xE2\x98\x83 \xF0\x9D\x84\x9E", "\xC3\x89t\xC3\xA9 \xE2\x98\x83 \xF0\x9D\x84\x9E"},
      {"invalid UTF-8", "bad\xFF and \xC3(", "bad\xEF\xBF\xBD and \xEF\xBF\xBD("},
  };
  // The listed folder's own name needs escapes too, and the path text keeps its spelling.
  const std::filesystem::path folder = work / "odd \"folder\"";
  std::filesystem::create_directories(folder);
  std::vector<Listed> expected;
  for (const auto& c : cases) {
    auto file = folder / c.name;
    std::ofstream(file) << c.what;
    set_modified(file, 1'700'000'000, 123'456'789);
    expected.push_back({c.shown, false, std::strlen(c.what)});
  }
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::create_directory_symlink(folder / "sub", folder / "to-sub");
  std::filesystem::create_symlink("nowhere", folder / "broken");
  for (const char* name : {"sub", "to-sub", "broken"}) {
    set_modified(folder / name, 1'700'000'000, 123'456'789);
  }
  expected.push_back({"to-sub", false, std::strlen("/sub") + folder.string().size()});
  expected.push_back({"broken", false, std::strlen("nowhere")});
  std::stable_sort(expected.begin(), expected.end(), [](const Listed& a, const Listed& b) {
    return compare_listing_entries({false, 0, a.name}, {false, 0, b.name});
  });
  expected.insert(expected.begin(), Listed{"sub", true, 0});

  for (const std::string text : {"/workspace/odd \"folder\"", "/workspace/odd \"folder\"///"}) {
    const std::string prefix = "/workspace/odd \"folder\"/";
    const std::string answer = pc_dispatch_text(ctx, "list", {{"path", text}});
    EXPECT_EQ(answer, expected_listing(text, prefix, expected, 1'700'000'000'123)) << text;
    EXPECT_EQ(call("list", {{"path", text}}), Json::parse(answer)) << text;
  }
}

// A path text that is not UTF-8 is written as the object writer writes it, in every entry.
TEST_F(FilesTest, ListingOfAFolderNamedInInvalidUtf8) {
  const std::string text = "/workspace/\xFF\xC3";
  auto file = work.write("\xFF\xC3/inside.txt", "x");
  set_modified(file, 0, 999'999);
  EXPECT_EQ(pc_dispatch_text(ctx, "list", {{"path", text}}),
            expected_listing(text, text + "/", {{"inside.txt", false, 1}}, 0));
}

// An empty folder's answer has no entry and no stray ',' (its one part is empty).
TEST_F(FilesTest, AnEmptyFolderListsNoEntries) {
  std::filesystem::create_directories(work / "empty");
  EXPECT_EQ(pc_dispatch_text(ctx, "list", {{"path", "/workspace/empty"}}),
            R"x({"entries":[],"path":"/workspace/empty"})x");
}

// Entries the walk reads but cannot look at (gone since, or in a folder without search
// permission) are left out; a folder that cannot be read answers its error as before.
TEST_F(FilesTest, ListingLeavesOutWhatItCannotLookAtAndNamesAnUnreadableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root looks at everything";
  work.write("no-search/a.txt", "x");
  work.write("no-search/b.txt", "x");
  work.write("closed/a.txt", "x");
  std::filesystem::permissions(work / "no-search", std::filesystem::perms(0444));
  std::filesystem::permissions(work / "closed", std::filesystem::perms(0));
  const std::string unlisted = pc_dispatch_text(ctx, "list", {{"path", "/workspace/no-search"}});
  const std::string closed = pc_dispatch_text(ctx, "list", {{"path", "/workspace/closed"}});
  std::filesystem::permissions(work / "no-search", std::filesystem::perms(0755));
  std::filesystem::permissions(work / "closed", std::filesystem::perms(0755));
  EXPECT_EQ(unlisted, R"x({"entries":[],"path":"/workspace/no-search"})x");
  EXPECT_EQ(closed,
            R"x({"entries":[],"error":"Permission denied (os error 13)","path":"/workspace/closed"})x");
}

TEST_F(FilesTest, AFolderThatCannotBeOpenedAnswersItsError) {
  work.write("file.txt", "x");
  std::filesystem::create_symlink("loop", work / "loop");
  const std::pair<std::string, std::string> cases[] = {
      {"/workspace/none", "No such file or directory (os error 2)"},
      {"/workspace/file.txt", "Not a directory (os error 20)"},
      {"/workspace/loop", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(pc_dispatch_text(ctx, "list", {{"path", text}}),
              to_json_text(Json{{"entries", Json::array()}, {"error", error}, {"path", text}}));
  }
}

// A folder large enough to be looked at on several threads lists every entry once, in order.
TEST_F(FilesTest, ALargeFolderListsEveryEntryOnceInOrder) {
  const std::filesystem::path folder = work / "many";
  std::filesystem::create_directories(folder);
  std::vector<Listed> expected;
  for (int i = 0; i < 30'000; ++i) {
    // Mixed case and a few folders, so that the order is not the folder's own.
    const std::string name = (i % 3 ? "File-" : "file-") + std::to_string(i * 7919 % 30'000);
    if (i % 1000 == 0) {
      std::filesystem::create_directory(folder / name);
    } else {
      ::close(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    set_modified(folder / name, 1'600'000'000, 0);
    expected.push_back({name, i % 1000 == 0, 0});
  }
  std::stable_sort(expected.begin(), expected.end(), [](const Listed& a, const Listed& b) {
    return compare_listing_entries({a.is_directory, 0, a.name}, {b.is_directory, 0, b.name});
  });
  EXPECT_EQ(pc_dispatch_text(ctx, "list", {{"path", "/workspace/many"}}),
            expected_listing("/workspace/many", "/workspace/many/", expected, 1'600'000'000'000));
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

// A large write as its body arrives: the text handed over whole, its content written exactly.
TEST_F(FilesTest, ALargeWriteFromItsBodyWritesTheContentExactly) {
  std::string content;
  while (content.size() < (3u << 20)) content += "a \"quoted\" line \\ with na\xC3\xAFve text\n\t";
  const std::string body =
      to_json_text(Json{{"content", content}, {"path", "/workspace/big/written.txt"}});
  auto args = parse_json_taking(body);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(call("write", args->value), Json({{"path", "/workspace/big/written.txt"}}));
  EXPECT_EQ(read_all(work / "big/written.txt"), content);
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
