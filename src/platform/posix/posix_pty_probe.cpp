// Pseudo-terminal masters through /proc: each entry of /proc/PID/fd is a link to what the
// descriptor has open, and a master is an open multiplexer (/dev/ptmx, or the devpts instance's
// own pts/ptmx where /dev/ptmx links to it).
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/pty_probe.h"

namespace velq::platform {
namespace {

bool is_multiplexer(std::string_view target) {
  return target == "/dev/ptmx" || target == "/dev/pts/ptmx";
}

class PosixPtyProbe final : public PtyProbe {
 public:
  explicit PosixPtyProbe(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

  std::optional<bool> holds_pty_master(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    const std::string folder = (proc_root_ / std::to_string(pid) / "fd").string();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    bool found = false;
    std::array<char, 64> target{};  // longer links cannot be either multiplexer
    while (!found) {
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      if (entry->d_name[0] == '.') continue;
      const ssize_t n =
          ::readlinkat(::dirfd(dir), entry->d_name, target.data(), target.size());
      if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
        found = is_multiplexer(std::string_view(target.data(), static_cast<std::size_t>(n)));
      }
    }
    ::closedir(dir);
    return found;
  }

 private:
  std::filesystem::path proc_root_;
};

}  // namespace

std::unique_ptr<PtyProbe> make_posix_pty_probe(std::filesystem::path proc_root) {
  return std::make_unique<PosixPtyProbe>(std::move(proc_root));
}

}  // namespace velq::platform
