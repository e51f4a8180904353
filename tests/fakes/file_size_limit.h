// Makes every write past `bytes` in a file fail with EFBIG for one scope (the signal that the
// limit raises is ignored meanwhile), so a test can fail a write mid-way even as root.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace velq::fakes {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace velq::fakes
