#include "platform/pty_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace velq::platform {
namespace {

namespace fs = std::filesystem;

TEST(PtyProbe, MastersAmongADescriptorTable) {
  struct Case {
    std::uint32_t pid;
    std::vector<std::string> links;  // what each descriptor has open
    std::optional<bool> holds;
  };
  const Case kCases[] = {
      {5, {"/dev/null", "socket:[1234]", "/dev/ptmx"}, true},
      {6, {"/dev/pts/ptmx"}, true},
      {7, {"/dev/pts/3", "/dev/ptmx2", "/home/user/dev/ptmx", "anon_inode:[eventfd]"}, false},
      {8, {}, false},
  };
  fakes::TempDir proc;
  for (const auto& c : kCases) {
    const fs::path fd = proc / std::to_string(c.pid) / "fd";
    fs::create_directories(fd);
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      fs::create_symlink(c.links[i], fd / std::to_string(i));
    }
  }
  auto probe = make_posix_pty_probe(proc.path());
  for (const auto& c : kCases) EXPECT_EQ(probe->holds_pty_master(c.pid), c.holds) << c.pid;
  EXPECT_FALSE(probe->holds_pty_master(9).has_value());  // no such process
  EXPECT_FALSE(probe->holds_pty_master(0).has_value());
}

TEST(PtyProbe, ThisProcessOnceItOpensAMaster) {
  auto probe = make_posix_pty_probe();
  const auto self = static_cast<std::uint32_t>(::getpid());
  ASSERT_EQ(probe->holds_pty_master(self), false);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  EXPECT_EQ(probe->holds_pty_master(self), true);
  ::close(master);
  EXPECT_EQ(probe->holds_pty_master(self), false);
}

}  // namespace
}  // namespace velq::platform
