#include "base/random_hex.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace velq {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                   (static_cast<unsigned long long>(::getpid()) << 30);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      raw[i] = static_cast<unsigned char>(mix >> (8 * (i % 8)));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace velq
