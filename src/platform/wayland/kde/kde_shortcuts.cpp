#include "platform/wayland/kde/kde_shortcuts.h"

#include <algorithm>

namespace velq::platform {
namespace {
constexpr std::string_view kPrefix = "shortcut-";
}

std::string shortcut_action(std::size_t index) {
  return std::string(kPrefix) + std::to_string(index + 1);
}

std::string shortcut_friendly_name(std::size_t index) {
  return index == 0 ? "Push to talk" : "Push to talk (shortcut " + std::to_string(index + 1) + ")";
}

std::optional<std::size_t> shortcut_index(std::string_view action) {
  if (!action.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = action.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n - 1;
}

bool person_chose(const std::vector<std::int32_t>& active,
                  const std::vector<std::int32_t>& fallback) {
  auto set = [](const std::vector<std::int32_t>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](std::int32_t k) { return k != 0; });
  };
  // An action first registered has no default yet: its keys are then the person's only when
  // they were kept from an earlier session, which we cannot tell apart; ours are set then. A
  // chord cleared in System Settings stays cleared.
  if (!set(fallback)) return false;
  auto strip = [](std::vector<std::int32_t> keys) {
    keys.erase(std::remove(keys.begin(), keys.end(), 0), keys.end());
    return keys;
  };
  return strip(active) != strip(fallback);
}

}  // namespace velq::platform
