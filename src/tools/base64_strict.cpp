#include "tools/base64_strict.h"

#include <array>
#include <cstdint>

namespace velq::tools {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A stray final byte (a line break, say) is reported where it is.
  if (rem == 1 && text.back() != kPad && value_of(text.back()) == kInvalid) {
    return unexpected(invalid_symbol(static_cast<unsigned char>(text.back()), text.size() - 1));
  }
  // Whole quads before the last one hold symbols only; the last (possibly partial) quad may end
  // in padding.
  const std::size_t body = rem == 0 ? (text.size() >= 4 ? text.size() - 4 : 0) : text.size() - rem;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = value_of(text[i + k]);
      if (v == kInvalid) return unexpected(invalid_symbol(static_cast<unsigned char>(text[i + k]), i + k));
      quad = (quad << 6) | v;
    }
    out += static_cast<char>(quad >> 16);
    out += static_cast<char>((quad >> 8) & 0xFF);
    out += static_cast<char>(quad & 0xFF);
  }

  std::size_t morsels = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  std::uint32_t bits = 0;
  for (std::size_t k = 0; body + k < text.size(); ++k) {
    const char c = text[body + k];
    if (c == kPad) {
      if (k < 2) return unexpected(invalid_symbol(kPad, body + (pads > 0 ? first_pad : k)));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return unexpected(invalid_symbol(kPad, body + first_pad));
    std::uint8_t v = value_of(c);
    if (v == kInvalid) return unexpected(invalid_symbol(static_cast<unsigned char>(c), body + k));
    last_symbol = static_cast<unsigned char>(c);
    bits |= static_cast<std::uint32_t>(v) << (26 - 6 * morsels);
    ++morsels;
  }
  if (!text.empty() && morsels < 2) {
    return unexpected("Invalid input length: " + std::to_string(body + morsels));
  }
  if ((pads + morsels) % 4 != 0) return unexpected("Invalid padding");
  const std::size_t bytes = morsels * 6 / 8;
  const std::uint32_t unused = bytes >= 4 ? 0 : (~std::uint32_t{0} >> (bytes * 8));
  if (bits & unused) {
    return unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                      std::to_string(body + morsels - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((bits >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace velq::tools
