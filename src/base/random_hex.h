// Random hexadecimal text for names and marks that should not repeat (not for secrets).
#pragma once

#include <cstddef>
#include <string>

namespace velq {

// 2 * `bytes` random hexadecimal digits; a clock-and-pid mix if the random source fails.
std::string random_hex(std::size_t bytes);

}  // namespace velq
