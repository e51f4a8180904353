// Reading the desktop tools' JSON arguments by type: a member of the wrong type reads as absent.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/numbers.h"

namespace velq::desktop {

// The member `key` of an object, or null when args is no object or has none.
inline const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A number member rounded to a saturated 32-bit integer; none when absent or not a number.
inline std::optional<std::int32_t> number_arg(const Json& args, const char* key) {
  const Json* v = member(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  return round_i32(v->get<double>());
}

}  // namespace velq::desktop
