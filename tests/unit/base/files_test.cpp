#include "base/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/os_error.h"
#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"

namespace velq {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const fs::path& root_ = temp_.path();
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FilesTest, RegularFileReadsRefuseFifosFoldersAndLongFiles) {
  // A FIFO nobody writes to must answer at once instead of blocking the reader.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  std::ofstream(root_ / "small") << "12345";
  std::ofstream(root_ / "long") << std::string(17, 'x');
  struct Case {
    const char* name;
    const char* answer;  // the bytes, or the error text
    bool ok;
  };
  const Case kCases[] = {{"small", "12345", true},
                         {"fifo", "not a regular file", false},
                         {".", "not a regular file", false},
                         {"long", "file too large", false},
                         {"missing", "No such file or directory (os error 2)", false}};
  for (const auto& c : kCases) {
    auto read = read_regular_file(root_ / c.name, 16);
    ASSERT_EQ(bool(read), c.ok) << c.name;
    EXPECT_EQ(read ? *read : read.error(), c.answer) << c.name;
  }
}

TEST_F(FilesTest, WritesThroughTheTemporaryFileAndCreatesFolders) {
  const fs::path target = root_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_replacing(target, "one"));
  ASSERT_TRUE(write_file_replacing(target, "two"));
  EXPECT_EQ(*read_file(target), "two");
  EXPECT_EQ(names_in(root_ / "a" / "b"), std::vector<std::string>{"settings.json"});
}

// A temporary name that someone else placed (a link into another file, or a person's own file
// of that name) is neither written through nor replaced.
TEST_F(FilesTest, NeverWritesThroughAnExistingTemporaryName) {
  const fs::path folder = root_ / "project";
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / "Velquor.tmp");
  fs::create_symlink(victim, folder / "settings.tmp");
  std::ofstream(folder / "notes.tmp") << "mine";
  for (const char* name : {"Velquor.md", "settings.json", "notes.txt"}) {
    ASSERT_TRUE(write_file_replacing(folder / name, "new"));
    EXPECT_EQ(*read_file(folder / name), "new");
  }
  EXPECT_EQ(*read_file(victim), "keep me");
  EXPECT_EQ(*read_file(folder / "notes.tmp"), "mine");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Velquor.md", "Velquor.tmp", "notes.tmp",
                                                        "notes.txt", "settings.json",
                                                        "settings.tmp"}));
}

// What a writer killed mid-way left under our temporary names goes at the next write to that
// folder; a live writer's file (locked), other names (an agent's own "report.<hex>.tmp" among
// them) and other kinds of entry stay.
TEST_F(FilesTest, TheNextWriteRemovesLeftoversOfKilledWriters) {
  const fs::path folder = root_ / "project";
  fs::create_directories(folder);
  const std::vector<std::string> left = {"big.velq-0123456789ab.tmp",
                                         "settings.velq-ffffffffffff.tmp",
                                         "x.y.velq-000000000000.tmp"};
  for (const auto& name : left) std::ofstream(folder / name) << std::string(4096, 'x');
  const std::vector<std::string> kept = {"notes.tmp",
                                         "report.abcdef123456.tmp",
                                         "a.velq-0123456789AB.tmp",
                                         "a.velq-0123456789a.tmp",
                                         ".velq-0123456789ab.tmp",
                                         "a.velq-0123456789abc.tmp",
                                         "a.xvelq-0123456789ab.tmp",
                                         "a.velq-0123456789ab.tmp.txt",
                                         "link.velq-0123456789ab.tmp",
                                         "dir.velq-0123456789ab.tmp",
                                         "fifo.velq-0123456789ab.tmp",
                                         "live.velq-0123456789ab.tmp"};
  for (const auto& name : kept) std::ofstream(folder / name) << "mine";
  fs::remove(folder / "link.velq-0123456789ab.tmp");
  fs::create_symlink(root_ / "elsewhere", folder / "link.velq-0123456789ab.tmp");
  fs::remove(folder / "dir.velq-0123456789ab.tmp");
  fs::create_directories(folder / "dir.velq-0123456789ab.tmp");
  fs::remove(folder / "fifo.velq-0123456789ab.tmp");
  ASSERT_EQ(::mkfifo((folder / "fifo.velq-0123456789ab.tmp").c_str(), 0600), 0);
  // A writer still at work holds its file locked.
  const int live = ::open((folder / "live.velq-0123456789ab.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(write_file_replacing(folder / "other.txt", "new"));
  std::vector<std::string> want = kept;
  want.push_back("other.txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(folder), want);
  EXPECT_EQ(*read_file(folder / "live.velq-0123456789ab.tmp"), "mine");
  EXPECT_EQ(*read_file(folder / "report.abcdef123456.tmp"), "mine");
  ::close(live);
}

TEST_F(FilesTest, ModeIsExactOrFollowsTheUmask) {
  const mode_t old = ::umask(027);
  ASSERT_TRUE(write_file_replacing(root_ / "plain", "x"));
  ASSERT_TRUE(write_file_replacing(root_ / "secret", "x", {0600, {}}));
  ASSERT_TRUE(write_file_replacing(root_ / "wide", "x", {0755, {}}));
  ::umask(old);
  EXPECT_EQ(fs::status(root_ / "plain").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(root_ / "secret").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(root_ / "wide").permissions(), fs::perms(0755));
}

TEST_F(FilesTest, FailuresAnswerTheOsTextAndKeepTheOldFile) {
  // A regular file where a folder must be fails for root too.
  std::ofstream(root_ / "plain") << "x";
  auto r = write_file_replacing(root_ / "plain" / "settings.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  // A write that fails part-way, and a rename that cannot replace a folder: the old target
  // stays whole and no temporary file is left.
  const fs::path target = root_ / "keep" / "keep.json";
  ASSERT_TRUE(write_file_replacing(target, "old"));
  {
    fakes::FileSizeLimit full(2);
    auto cut = write_file_replacing(target, "new content");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(*read_file(target), "old");
  fs::create_directories(root_ / "keep" / "folder.json" / "inside");
  auto blocked = write_file_replacing(root_ / "keep" / "folder.json", "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(root_ / "keep"), (std::vector<std::string>{"folder.json", "keep.json"}));

  EXPECT_EQ(read_file(root_ / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace velq
