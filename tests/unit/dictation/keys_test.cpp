#include "dictation/keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/x11/x11_keyboard_hook.h"

namespace velq::dictation {
namespace {

TEST(KeyNames, FromVirtualKeyCodes) {
  const std::pair<std::uint32_t, const char*> kCases[] = {
      {9, "Tab"},    {13, "Enter"},  {16, "Shift"},     {160, "Shift"},   {161, "Shift"},
      {17, "Ctrl"},  {163, "Ctrl"},  {18, "Alt"},       {165, "Alt"},     {20, "Caps Lock"},
      {27, "Esc"},   {32, "Space"},  {48, "0"},         {57, "9"},        {65, "A"},
      {90, "Z"},     {91, "Win"},    {92, "Win"},       {112, "F1"},      {135, "F24"},
      {93, "Key 93"}, {96, "Key 96"}, {136, "Key 136"}, {0, "Key 0"},     {300, "Key 300"},
  };
  for (const auto& [code, name] : kCases) {
    EXPECT_EQ(key_name(code), name) << code;
    const auto back = key_code(name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(key_name(*back), name);
  }
}

TEST(KeyNames, NamesNoKeyHasGiveNoCode) {
  for (const char* name : {"", "ctrl", "a", "F0", "F25", "Key ", "Key 16", "Key 0093", "Key x",
                           "Key 99999", "Shift "}) {
    EXPECT_FALSE(key_code(name)) << name;
  }
}

TEST(KeyNames, ShortcutTableKeepsOrderSkipsEmptyListsAndSortsByBytes) {
  using Lists = std::vector<std::vector<std::string>>;
  EXPECT_EQ(parse_shortcuts(Lists{{"Ctrl", "Win"}}), (std::vector<KeySet>{{"Ctrl", "Win"}}));
  EXPECT_EQ(parse_shortcuts(Lists{{"Win", "Ctrl", "Win"}}),
            (std::vector<KeySet>{{"Ctrl", "Win"}}));
  EXPECT_EQ(parse_shortcuts(Lists{{}, {"Alt", "Space"}, {}, {"ctrl", ""}}),
            (std::vector<KeySet>{{"Alt", "Space"}, {"", "ctrl"}}));
  EXPECT_EQ(key_list(KeySet{"Win", "F2", "Tab", "F10", "Shift", "F1", "Space", "9"}),
            (std::vector<std::string>{"9", "F1", "F10", "F2", "Shift", "Space", "Tab", "Win"}));
  // Bytes above 0x7F sort after ASCII.
  EXPECT_EQ(key_list(KeySet{"\xc3\x84", "Z"}), (std::vector<std::string>{"Z", "\xc3\x84"}));
}

TEST(KeyNames, X11KeysymsGiveWindowsCodes) {
  const std::pair<unsigned long, std::uint32_t> kCases[] = {
      {XK_a, 65},          {XK_z, 90},           {XK_A, 65},           {XK_1, 49},
      {XK_Super_L, 91},    {XK_Super_R, 92},     {XK_ISO_Level3_Shift, 165},
      {XK_Shift_L, 160},   {XK_Control_R, 163},  {XK_Alt_L, 164},      {XK_F24, 135},
      {XK_KP_Insert, 96},  {XK_KP_9, 105},       {XK_KP_Enter, 13},    {XK_Menu, 93},
      {XK_comma, 188},     {XK_bracketright, 221}, {XK_Escape, 27},    {XK_space, 32},
  };
  for (const auto& [keysym, code] : kCases) {
    EXPECT_EQ(platform::windows_key_code(keysym, 40), code) << std::hex << keysym;
  }
  // Keys without a Windows code keep their own code, so no two share a name.
  EXPECT_EQ(platform::windows_key_code(0, 200), 456u);
  EXPECT_EQ(key_name(platform::windows_key_code(0x1008FF12, 121)), "Key 377");
}

}  // namespace
}  // namespace velq::dictation
