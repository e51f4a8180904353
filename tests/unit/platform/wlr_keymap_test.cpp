// Our virtual keyboard's keymap compiles, holds each keysym on its key and the modifiers on
// theirs, and ends with a spare key that types nothing.
#include "platform/wayland/wlroots/wlr_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

namespace velq::platform {
namespace {

TEST(WlrKeymapTest, CompilesWithEveryKeysymOnItsKeyAndASpareAfter) {
  const std::vector<std::uint32_t> keysyms = {*wlr_keysym_of_char(U'é'), *wlr_keysym_of_char(U'😀'),
                                              *wlr_keysym_of_key('V'), *wlr_keysym_of_char(U'\n')};
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_TRUE(context);
  const std::string text = wlr_keymap_text(keysyms);
  xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_TRUE(keymap) << text;
  xkb_state* state = xkb_state_new(keymap);
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    EXPECT_EQ(xkb_state_key_get_one_sym(state, kWlrFirstSymbolKey + i), keysyms[i]) << i;
  }
  const std::uint32_t spare = kWlrFirstSymbolKey + keysyms.size();
  EXPECT_EQ(xkb_keymap_max_keycode(keymap), spare);
  EXPECT_EQ(xkb_state_key_get_one_sym(state, spare), XKB_KEY_NoSymbol);
  // Each modifier key sets the bit the virtual keyboard sends for it.
  for (auto [key, mask] : {std::pair{kWlrShiftKey, kWlrShiftMask},
                           {kWlrControlKey, kWlrControlMask},
                           {kWlrAltKey, kWlrAltMask},
                           {kWlrSuperKey, kWlrSuperMask}}) {
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    EXPECT_EQ(xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED), mask) << key;
    xkb_state_update_key(state, key, XKB_KEY_UP);
  }
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

TEST(WlrKeymapTest, ControlCharactersAndUnknownKeysTypeNothing) {
  for (char32_t c : {U'\0', U'\x1b', U'\x7f', U'\x85', char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_EQ(wlr_keysym_of_char(c), std::nullopt) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(wlr_keysym_of_char(U'\r'), XKB_KEY_Return);
  EXPECT_EQ(wlr_keysym_of_key(255), std::nullopt);
  EXPECT_EQ(wlr_keysym_of_key(16), std::nullopt) << "the modifiers have their own keys";
}

}  // namespace
}  // namespace velq::platform
