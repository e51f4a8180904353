// Hexadecimal text: of bytes, of random bytes for names and marks that should not repeat, and
// of random tokens.
#pragma once

#include <cstddef>
#include <string>

namespace velq {

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit(char c);

// Two lower-case hexadecimal digits a byte.
std::string lower_hex(const unsigned char* bytes, std::size_t size);

// 2 * `bytes` random hexadecimal digits; a clock-and-pid mix if the random source fails (not
// for secrets).
std::string random_hex(std::size_t bytes);

// 128 bits of std::random_device in hexadecimal, for tokens a peer must repeat.
std::string random_token();

}  // namespace velq
