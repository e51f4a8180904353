#include "base/number_text.h"

#include <charconv>

namespace velq {

std::string fixed_decimal_text(double value, int decimals) {
  // Room for any double in fixed form (up to 309 integer digits) and the fraction.
  char buffer[400];
  const auto done =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (done.ec != std::errc()) return std::string();
  return std::string(buffer, done.ptr);
}

}  // namespace velq
