#include "dictation/keys.h"

namespace velq::dictation {

std::string key_name(std::uint32_t code) {
  switch (code) {
    case 9: return "Tab";
    case 13: return "Enter";
    case 16: case 160: case 161: return "Shift";
    case 17: case 162: case 163: return "Ctrl";
    case 18: case 164: case 165: return "Alt";
    case 20: return "Caps Lock";
    case 27: return "Esc";
    case 32: return "Space";
    case 91: case 92: return "Win";
    default: break;
  }
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
    return std::string(1, static_cast<char>(code));
  }
  if (code >= 112 && code <= 135) return "F" + std::to_string(code - 111);
  return "Key " + std::to_string(code);
}

std::optional<std::uint32_t> key_code(std::string_view name) {
  static constexpr std::uint32_t kNamed[] = {9, 13, 16, 17, 18, 20, 27, 32, 91};
  for (const std::uint32_t code : kNamed) {
    if (key_name(code) == name) return code;
  }
  if (name.size() == 1 && ((name[0] >= '0' && name[0] <= '9') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return static_cast<std::uint32_t>(name[0]);
  }
  for (std::uint32_t f = 1; f <= 24; ++f) {
    if (name == "F" + std::to_string(f)) return 111 + f;
  }
  constexpr std::string_view kPrefix = "Key ";
  if (name.starts_with(kPrefix)) {
    std::uint32_t code = 0;
    const std::string_view digits = name.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      code = code * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (key_name(code) == name) return code;
  }
  return std::nullopt;
}

std::vector<KeySet> parse_shortcuts(const std::vector<std::vector<std::string>>& lists) {
  std::vector<KeySet> table;
  for (const auto& list : lists) {
    if (!list.empty()) table.emplace_back(list.begin(), list.end());
  }
  return table;
}

std::vector<std::string> key_list(const KeySet& keys) { return {keys.begin(), keys.end()}; }

}  // namespace velq::dictation
