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

std::vector<KeySet> parse_shortcuts(const std::vector<std::vector<std::string>>& lists) {
  std::vector<KeySet> table;
  for (const auto& list : lists) {
    if (!list.empty()) table.emplace_back(list.begin(), list.end());
  }
  return table;
}

std::vector<std::string> key_list(const KeySet& keys) { return {keys.begin(), keys.end()}; }

}  // namespace velq::dictation
