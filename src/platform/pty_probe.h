// Whether a process holds the master side of a pseudo-terminal, as every terminal emulator does.
// No OS headers here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace velq::platform {

// Thread: any.
class PtyProbe {
 public:
  virtual ~PtyProbe() = default;
  // True when process `pid` has a pseudo-terminal master open; none when its open files cannot
  // be read (gone, another user's, pid 0).
  virtual std::optional<bool> holds_pty_master(std::uint32_t pid) = 0;
};

// The back end that reads the process's descriptors under `proc_root`.
std::unique_ptr<PtyProbe> make_posix_pty_probe(std::filesystem::path proc_root = "/proc");

}  // namespace velq::platform
