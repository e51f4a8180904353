#include "base/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/os_error.h"
#include "fakes/temp_dir.h"

namespace velq {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const fs::path& root_ = temp_.path();
};

TEST_F(FilesTest, WritesThroughTheTemporaryFileAndCreatesFolders) {
  const fs::path target = root_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_replacing(target, temp_path_for(target), "one"));
  ASSERT_TRUE(write_file_replacing(target, temp_path_for(target), "two"));
  EXPECT_EQ(*read_file(target), "two");
  EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "settings.tmp"));
  EXPECT_EQ(temp_path_for("x/settings.json"), fs::path("x/settings.tmp"));
}

TEST_F(FilesTest, FailuresAnswerTheOsTextAndKeepTheOldFile) {
  // A regular file where a folder must be fails for root too.
  std::ofstream(root_ / "plain") << "x";
  const fs::path under_file = root_ / "plain" / "settings.json";
  auto r = write_file_replacing(under_file, temp_path_for(under_file), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  // A folder where the temporary file must go: the old target stays whole.
  const fs::path target = root_ / "keep.json";
  ASSERT_TRUE(write_file_replacing(target, temp_path_for(target), "old"));
  fs::create_directory(root_ / "keep.tmp");
  auto blocked = write_file_replacing(target, temp_path_for(target), "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(*read_file(target), "old");

  EXPECT_EQ(read_file(root_ / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace velq
