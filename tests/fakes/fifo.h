// A FIFO in place of a file that code reads, for checking that the read does not wait for a
// writer that never comes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace velq::fakes {

// Makes a FIFO at `path` (its folder too) and runs `read`; true when it returns within 5 s.
// A read still stuck on the FIFO then is freed by a writer that opens and closes it at once.
inline bool returns_with_fifo(const std::filesystem::path& path, const std::function<void()>& read) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) return false;
  auto done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return false;
}

}  // namespace velq::fakes
