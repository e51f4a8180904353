// The shared keysym table at the edges of its ranges: the named keys' numbers, and which
// characters type nothing, type themselves or get their Unicode keysym.
#include "platform/keysyms.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace velq::platform {
namespace {

TEST(KeysymsTest, VirtualKeysAtTheEdgesOfTheirRanges) {
  const std::pair<VirtualKey, std::optional<std::uint32_t>> kCases[] = {
      {'0', XKB_KEY_0},          {'9', XKB_KEY_9},         {'A', XKB_KEY_a},
      {'Z', XKB_KEY_z},          {112, XKB_KEY_F1},        {135, XKB_KEY_F24},
      {13, XKB_KEY_Return},      {16, XKB_KEY_Shift_L},    {91, XKB_KEY_Super_L},
      {222, XKB_KEY_apostrophe}, {'a', std::nullopt},      {111, std::nullopt},
      {136, std::nullopt},       {0, std::nullopt},        {0xFFFF, std::nullopt},
  };
  for (const auto& [key, want] : kCases) EXPECT_EQ(keysym_of_key(key), want) << key;
}

TEST(KeysymsTest, CharactersAtTheEdgesOfTheControlAndLatin1Ranges) {
  const std::pair<char32_t, std::optional<std::uint32_t>> kCases[] = {
      {U'\t', XKB_KEY_Tab},       {U'\n', XKB_KEY_Return},      {U'\r', XKB_KEY_Return},
      {U'\0', std::nullopt},      {0x1f, std::nullopt},         {U' ', XKB_KEY_space},
      {U'~', XKB_KEY_asciitilde}, {0x7f, std::nullopt},         {0x9f, std::nullopt},
      {0xa0, XKB_KEY_nobreakspace}, {0xff, XKB_KEY_ydiaeresis}, {0x100, 0x01000100},
      {0xD7FF, 0x0100D7FF},       {0xD800, std::nullopt},       {0xDFFF, std::nullopt},
      {0xE000, 0x0100E000},       {0x10FFFF, 0x0110FFFF},       {0x110000, std::nullopt},
  };
  for (const auto& [c, want] : kCases) {
    EXPECT_EQ(keysym_of_char(c), want) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace velq::platform
