#include "base/hex.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>

namespace velq {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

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
  return lower_hex(raw.data(), raw.size());
}

std::string random_token() {
  std::random_device device;
  unsigned char raw[16];
  for (std::size_t i = 0; i < sizeof raw; i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) raw[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  return lower_hex(raw, sizeof raw);
}

}  // namespace velq
