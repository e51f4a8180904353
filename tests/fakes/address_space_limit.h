// Holds this process's address space to what it maps now plus `spare` bytes, for good: meant for
// a forked child that shows what a call does when memory runs short.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace velq::fakes {

inline void limit_address_space(rlim_t spare) {
  std::ifstream status_file("/proc/self/status");
  std::string line;
  rlim_t size = 0;
  while (std::getline(status_file, line)) {
    if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) << 10;
  }
  const rlimit limit{size + spare, size + spare};
  ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace velq::fakes
