#include "tools/screenshot_base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velq::tools {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group, in output order.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (int v = 0; v < 4096; ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  // Six bytes at a time: two 24-bit groups, four 12-bit pairs.
  for (; i + 6 <= n; i += 6, o += 8) {
    const std::uint32_t a = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    const std::uint32_t b = (p[i + 3] << 16) | (p[i + 4] << 8) | p[i + 5];
    std::memcpy(o, kPairs[a >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[a & 0xFFF].data(), 2);
    std::memcpy(o + 4, kPairs[b >> 12].data(), 2);
    std::memcpy(o + 6, kPairs[b & 0xFFF].data(), 2);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (i < n) {
    std::uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < n) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace velq::tools
