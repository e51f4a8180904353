// Float to 32-bit integer conversions: saturating, NaN giving 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace velq {

inline std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= double(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= double(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Halves away from zero.
inline std::int32_t round_i32(double value) { return saturate_i32(std::round(value)); }
inline std::int32_t truncate_i32(double value) { return saturate_i32(std::trunc(value)); }

}  // namespace velq
