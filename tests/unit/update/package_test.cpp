#include "shell/update/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"
#include "release_fixtures.h"

namespace velq::update {
namespace {

using testing::make_targz;
using testing::TarEntry;
using Kind = TarEntry::Kind;

TEST(Package, UnpacksTheOneFileInsideFolders) {
  for (const auto& entries : std::vector<std::vector<TarEntry>>{
           {{"velq-ziduviz", Kind::kFile, "new program"}},
           {{"release/", Kind::kFolder, ""}, {"release/velq-ziduviz", Kind::kFile, "new program"}},
       }) {
    auto bytes = unpack_executable(make_targz(entries));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, "new program");
  }
}

TEST(Package, RefusesUnsafeOrUnexpectedPackagesWhole) {
  struct Case {
    std::string name;
    std::string package;
    std::string error;
  };
  const TarEntry program{"velq-ziduviz", Kind::kFile, "new program"};
  const Case kCases[] = {
      {"absolute path", make_targz({{"/tmp/velq-ziduviz", Kind::kFile, "x"}}),
       "The package holds an unsafe path."},
      {"parent folder", make_targz({{"../velq-ziduviz", Kind::kFile, "x"}}),
       "The package holds an unsafe path."},
      {"parent inside", make_targz({{"a/../../velq-ziduviz", Kind::kFile, "x"}}),
       "The package holds an unsafe path."},
      {"symbolic link", make_targz({{"velq-ziduviz", Kind::kSymlink, "/bin/sh"}}),
       "The package holds a link."},
      {"link after the file", make_targz({program, {"evil", Kind::kSymlink, "/etc"}}),
       "The package holds a link."},
      {"hard link", make_targz({program, {"again", Kind::kHardlink, "velq-ziduviz"}}),
       "The package holds a link."},
      {"fifo", make_targz({{"pipe", Kind::kFifo, ""}}), "The package holds a special file."},
      {"two files", make_targz({program, {"README", Kind::kFile, "read me"}}),
       "The package holds more than one file."},
      {"only a folder", make_targz({{"release/", Kind::kFolder, ""}}),
       "The package holds no executable."},
      {"not gzip", "plain text, no archive", "The package is no gzip'ed tar."},
  };
  for (const auto& c : kCases) {
    const auto bytes = unpack_executable(c.package);
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
  }
  // Cut short: damaged at some point, never a partial executable.
  const std::string whole = make_targz({program});
  EXPECT_FALSE(unpack_executable(std::string_view(whole).substr(0, whole.size() / 2)).has_value());
}

class ReplaceExecutable : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(ReplaceExecutable, RenamesTheNewFileOverTheOldKeepingItsMode) {
  const auto exe = folder_ / "velq-ziduviz";
  ASSERT_TRUE(write_file_replacing(exe, "old", {0750, {}}).has_value());
  ASSERT_TRUE(replace_executable(exe, "new program").has_value());
  EXPECT_EQ(read_file(exe).value_or(""), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(exe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  // Only the executable is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(ReplaceExecutable, FailureLeavesTheOldFileAndNoTemporaryFile) {
  // A write that fails part-way: the old file stays and nothing else is left.
  const auto exe = folder_ / "velq-ziduviz";
  ASSERT_TRUE(write_file_replacing(exe, "old", {0755, {}}).has_value());
  {
    fakes::FileSizeLimit full(4);
    EXPECT_FALSE(replace_executable(exe, "new program").has_value());
  }
  EXPECT_EQ(read_file(exe).value_or(""), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);

  // The executable's folder is a file: nothing can be written, nothing is left.
  const auto blocked = folder_ / "file" / "velq-ziduviz";
  ASSERT_TRUE(write_file_replacing(folder_ / "file", "x").has_value());
  EXPECT_FALSE(replace_executable(blocked, "new program").has_value());
  EXPECT_EQ(read_file(folder_ / "file").value_or(""), "x");
}

}  // namespace
}  // namespace velq::update
