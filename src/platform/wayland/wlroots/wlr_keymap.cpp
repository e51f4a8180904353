#include "platform/wayland/wlroots/wlr_keymap.h"

#include <xkbcommon/xkbcommon.h>

namespace velq::platform {

std::string wlr_keymap_text(const std::vector<std::uint32_t>& keysyms) {
  const std::uint32_t spare = kWlrFirstSymbolKey + static_cast<std::uint32_t>(keysyms.size());
  std::string codes, symbols;
  auto add_code = [&](std::uint32_t code) {
    codes += "    <K" + std::to_string(code) + "> = " + std::to_string(code) + ";\n";
  };
  const std::pair<std::uint32_t, const char*> modifiers[] = {{kWlrShiftKey, "Shift_L"},
                                                             {kWlrControlKey, "Control_L"},
                                                             {kWlrAltKey, "Alt_L"},
                                                             {kWlrSuperKey, "Super_L"}};
  for (const auto& [code, name] : modifiers) {
    add_code(code);
    symbols += "    key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
  }
  symbols +=
      "    modifier_map Shift { <K9> };\n    modifier_map Control { <K10> };\n"
      "    modifier_map Mod1 { <K11> };\n    modifier_map Mod4 { <K12> };\n";
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    const std::uint32_t code = kWlrFirstSymbolKey + static_cast<std::uint32_t>(i);
    add_code(code);
    char name[64];
    if (xkb_keysym_get_name(keysyms[i], name, sizeof name) <= 0) continue;
    symbols += "    key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
  }
  add_code(spare);
  return "xkb_keymap {\n  xkb_keycodes \"velq\" {\n    minimum = 8;\n    maximum = " +
         std::to_string(spare) + ";\n" + codes +
         "  };\n  xkb_types \"velq\" { include \"complete\" };\n"
         "  xkb_compatibility \"velq\" { include \"complete\" };\n"
         "  xkb_symbols \"velq\" {\n" +
         symbols + "  };\n};\n";
}

std::optional<std::uint32_t> wlr_keysym_of_key(VirtualKey key) {
  if (key >= '0' && key <= '9') return XKB_KEY_0 + (key - '0');
  if (key >= 'A' && key <= 'Z') return XKB_KEY_a + (key - 'A');
  if (key >= 112 && key <= 135) return XKB_KEY_F1 + (key - 112);
  switch (key) {
    case 8:
      return XKB_KEY_BackSpace;
    case 9:
      return XKB_KEY_Tab;
    case 13:
      return XKB_KEY_Return;
    case 27:
      return XKB_KEY_Escape;
    case 32:
      return XKB_KEY_space;
    case 33:
      return XKB_KEY_Prior;
    case 34:
      return XKB_KEY_Next;
    case 35:
      return XKB_KEY_End;
    case 36:
      return XKB_KEY_Home;
    case 37:
      return XKB_KEY_Left;
    case 38:
      return XKB_KEY_Up;
    case 39:
      return XKB_KEY_Right;
    case 40:
      return XKB_KEY_Down;
    case 45:
      return XKB_KEY_Insert;
    case 46:
      return XKB_KEY_Delete;
    case 186:
      return XKB_KEY_semicolon;
    case 187:
      return XKB_KEY_equal;
    case 188:
      return XKB_KEY_comma;
    case 189:
      return XKB_KEY_minus;
    case 190:
      return XKB_KEY_period;
    case 191:
      return XKB_KEY_slash;
    case 192:
      return XKB_KEY_grave;
    case 219:
      return XKB_KEY_bracketleft;
    case 220:
      return XKB_KEY_backslash;
    case 221:
      return XKB_KEY_bracketright;
    case 222:
      return XKB_KEY_apostrophe;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> wlr_keysym_of_char(char32_t c) {
  if (c == U'\t') return XKB_KEY_Tab;
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  // Control characters type nothing: DEL would be the Delete key, C1 controls raw bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    return std::nullopt;
  }
  const std::uint32_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

}  // namespace velq::platform
