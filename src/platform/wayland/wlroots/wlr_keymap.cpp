#include "platform/wayland/wlroots/wlr_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include "platform/keysyms.h"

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
  const auto keysym = keysym_of_key(key);
  if (!keysym) return std::nullopt;
  switch (*keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Control_L:
    case XKB_KEY_Alt_L:
    case XKB_KEY_Super_L:
      return std::nullopt;  // on the keymap's own modifier keys
  }
  return keysym;
}

std::optional<std::uint32_t> wlr_keysym_of_char(char32_t c) {
  if (!keysym_of_char(c)) return std::nullopt;
  if (c == U'\t' || c == U'\n' || c == U'\r') return keysym_of_char(c);
  // XKB's keysym for the character: a legacy one where it has one (Cyrillic, Greek, ...).
  const std::uint32_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

}  // namespace velq::platform
