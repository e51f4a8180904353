// A writer killed with SIGKILL in the middle of a write: the target keeps its old content, and
// after the next write to the folder nothing but the target is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace velq {
namespace {

namespace fs = std::filesystem;

// Whether process `pid` has a file open in `folder` other than the folder itself (the file being
// written, named or not yet).
bool writes_in(pid_t pid, const fs::path& folder) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with(folder.string() + "/")) return true;
  }
  return false;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  return out;
}

TEST(FilesKill, AWriterKilledMidWayLeavesNothingAfterTheNextWrite) {
  fakes::TempDir temp;
  const fs::path folder = temp.path() / "project";
  const fs::path target = folder / "big.bin";
  // Written plainly: this process's first write to the folder is the one after the kill.
  fs::create_directories(folder);
  std::ofstream(target) << "old";
  const std::string big(std::size_t{256} << 20, 'x');
  bool killed_mid_way = false;
  // A write may end before the kill lands: then the next try.
  for (int attempt = 0; attempt < 5 && !killed_mid_way; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)write_file_replacing(target, big);
      ::_exit(0);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writes_in(child, folder) && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;
      std::this_thread::yield();
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    killed_mid_way = WIFSIGNALED(status) && *read_file(target) == "old";
    if (!killed_mid_way) std::ofstream(target, std::ios::trunc) << "old";
  }
  ASSERT_TRUE(killed_mid_way) << "every write ended before its kill";
  ASSERT_TRUE(write_file_replacing(folder / "next.txt", "next"));
  auto names = names_in(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "next.txt"}));
  EXPECT_EQ(*read_file(target), "old");
}

}  // namespace
}  // namespace velq
