#include "platform/keysyms.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace velq::platform {

std::optional<std::uint32_t> keysym_of_key(VirtualKey key) {
  if (key >= '0' && key <= '9') return XKB_KEY_0 + (key - '0');
  if (key >= 'A' && key <= 'Z') return XKB_KEY_a + (key - 'A');
  if (key >= 112 && key <= 135) return XKB_KEY_F1 + (key - 112);
  switch (key) {
    case 8: return XKB_KEY_BackSpace;
    case 9: return XKB_KEY_Tab;
    case 13: return XKB_KEY_Return;
    case 16: return XKB_KEY_Shift_L;
    case 17: return XKB_KEY_Control_L;
    case 18: return XKB_KEY_Alt_L;
    case 27: return XKB_KEY_Escape;
    case 32: return XKB_KEY_space;
    case 33: return XKB_KEY_Prior;
    case 34: return XKB_KEY_Next;
    case 35: return XKB_KEY_End;
    case 36: return XKB_KEY_Home;
    case 37: return XKB_KEY_Left;
    case 38: return XKB_KEY_Up;
    case 39: return XKB_KEY_Right;
    case 40: return XKB_KEY_Down;
    case 45: return XKB_KEY_Insert;
    case 46: return XKB_KEY_Delete;
    case 91: return XKB_KEY_Super_L;
    case 186: return XKB_KEY_semicolon;
    case 187: return XKB_KEY_equal;
    case 188: return XKB_KEY_comma;
    case 189: return XKB_KEY_minus;
    case 190: return XKB_KEY_period;
    case 191: return XKB_KEY_slash;
    case 192: return XKB_KEY_grave;
    case 219: return XKB_KEY_bracketleft;
    case 220: return XKB_KEY_backslash;
    case 221: return XKB_KEY_bracketright;
    case 222: return XKB_KEY_apostrophe;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> keysym_of_char(char32_t c) {
  if (c == U'\t') return XKB_KEY_Tab;
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  // Control characters type nothing: DEL would be the Delete key, C1 controls raw bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    return std::nullopt;
  }
  return 0x01000000 | static_cast<std::uint32_t>(c);
}

}  // namespace velq::platform
