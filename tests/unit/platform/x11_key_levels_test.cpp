#include "platform/x11/x11_key_levels.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velq::platform {
namespace {

constexpr unsigned kShift = 0x01, kLock = 0x02, kControl = 0x04, kMod5 = 0x80;
enum Type { kOneLevel, kTwoLevel, kAlphabetic, kSemiAlphabetic };
constexpr std::uint8_t kShiftKey = 50, kLevel3Key = 92, kControlKey = 37;
constexpr unsigned long kNoSymbol = 0;

KeyGroupLevels levels(int type, std::vector<unsigned long> syms, unsigned sets = 0) {
  KeyGroupLevels out{type, syms, std::vector<unsigned>(syms.size(), 0)};
  if (sets) out.sets_mods[0] = sets;
  return out;
}

// A two-group keymap in the shape the server gives: us and ru groups on the letter keys, a
// German-style key with @ and Ω on levels 3 and 4, keys that exist in group 1 only, and the
// Shift, level-3 and Control keys.
KeyboardMap sample_map() {
  KeyboardMap map;
  map.types = {
      {0, {}},
      {kShift, {{kShift, 1}}},
      {kShift | kLock, {{kShift, 1}, {kLock, 1}}},
      {kShift | kLock | kMod5,
       {{kShift, 1},
        {kLock, 1},
        {kMod5, 2},
        {kShift | kMod5, 3},
        {kLock | kMod5, 2, kLock},
        {kShift | kLock | kMod5, 3, kLock}}},
  };
  map.keys = {
      {11, {levels(kTwoLevel, {XK_2, XK_at}), levels(kTwoLevel, {XK_2, XK_quotedbl})}},
      {24, {levels(kSemiAlphabetic, {XK_q, XK_Q, XK_at, XK_Greek_OMEGA})}},
      {26, {levels(kSemiAlphabetic, {XK_e, XK_E, XK_EuroSign, XK_EuroSign})}},
      {kControlKey, {levels(kOneLevel, {XK_Control_L}, kControl)}},
      {38, {levels(kAlphabetic, {XK_a, XK_A}),
            levels(kAlphabetic, {XK_Cyrillic_ef, XK_Cyrillic_EF})}},
      {47, {levels(kOneLevel, {XK_udiaeresis})}},
      {kShiftKey, {levels(kOneLevel, {XK_Shift_L}, kShift)}},
      {65, {levels(kOneLevel, {XK_space})}},
      {87, {levels(kTwoLevel, {XK_KP_1, XK_KP_End})}},
      {kLevel3Key, {levels(kOneLevel, {XK_ISO_Level3_Shift}, kMod5)}},
      {93, {}},
  };
  return map;
}

TEST(KeyLevels, ChoosesKeyAndModifiersInTheStateOfNow) {
  struct Case {
    const char* name;
    KeyboardState state;
    char32_t c;
    std::optional<KeyChoice> want;
  };
  const std::optional<KeyChoice> none;
  const Case kCases[] = {
      {"plain letter", {0, 0}, U'a', KeyChoice{38, {}}},
      {"capital takes Shift", {0, 0}, U'A', KeyChoice{38, {kShiftKey}}},
      {"Caps Lock: the small letter takes Shift", {0, kLock}, U'a', KeyChoice{38, {kShiftKey}}},
      {"Caps Lock: the capital takes none", {0, kLock}, U'A', KeyChoice{38, {}}},
      {"Caps Lock: Shift undoes it on a four-level key", {0, kLock}, U'q',
       KeyChoice{24, {kShiftKey}}},
      {"group 2 lacks the Latin letter", {1, 0}, U'a', none},
      {"group 2 letter", {1, 0}, U'ф', KeyChoice{38, {}}},
      {"group 2 capital", {1, 0}, U'Ф', KeyChoice{38, {kShiftKey}}},
      {"group 2 under Caps Lock", {1, kLock}, U'ф', KeyChoice{38, {kShiftKey}}},
      {"group 1 lacks the Cyrillic letter", {0, 0}, U'ф', none},
      {"a one-group key wraps into group 2", {1, 0}, U' ', KeyChoice{65, {}}},
      {"a key's own group 2 level", {1, 0}, U'"', KeyChoice{11, {kShiftKey}}},
      {"group 2 reaches @ on the one-group key's level 3", {1, 0}, U'@',
       KeyChoice{24, {kLevel3Key}}},
      {"one modifier key on either key: the lower keycode", {0, 0}, U'@',
       KeyChoice{11, {kShiftKey}}},
      {"level 4 takes Shift and level 3", {0, 0}, U'Ω', KeyChoice{24, {kShiftKey, kLevel3Key}}},
      {"level 3 under Caps Lock keeps Lock for a sign it cannot recase", {0, kLock}, U'€',
       KeyChoice{26, {kLevel3Key}}},
      {"a letter Caps Lock would recase is not used", {0, kLock}, U'ü', none},
      {"the same letter without Caps Lock", {0, 0}, U'ü', KeyChoice{47, {}}},
      {"a held Shift cannot be taken off", {0, kShift}, U'a', none},
      {"a held Shift types the capital bare", {0, kShift}, U'A', KeyChoice{38, {}}},
      {"a held Control is no modifier of the types", {0, kControl}, U'a', KeyChoice{38, {}}},
      {"the keypad does not type digits", {0, 0}, U'1', none},
  };
  const KeyboardMap map = sample_map();
  for (const auto& c : kCases) {
    EXPECT_EQ(choose_key(map, c.state, c.c), c.want) << c.name;
  }
}

TEST(KeyLevels, NoModifierKeyForTheLevel) {
  KeyboardMap map = sample_map();
  std::erase_if(map.keys, [](const KeyLevels& key) { return key.code == kLevel3Key; });
  EXPECT_EQ(choose_key(map, {0, 0}, U'Ω'), std::nullopt);
  EXPECT_EQ(choose_key(map, {0, 0}, U'@'), (KeyChoice{11, {kShiftKey}}));
  EXPECT_EQ(choose_key(map, {1, 0}, U'@'), std::nullopt) << "only level 3 has it in group 2";
}

TEST(KeyLevels, OutOfRangeGroups) {
  struct Case {
    GroupRange range;
    int redirect;
    int group;
    int want;
  };
  const Case kCases[] = {
      {GroupRange::wrap, 0, 1, 1},     {GroupRange::wrap, 0, 2, 0},
      {GroupRange::wrap, 0, 3, 1},     {GroupRange::clamp, 0, 3, 1},
      {GroupRange::redirect, 1, 2, 1}, {GroupRange::redirect, 5, 2, 0},
  };
  for (const auto& c : kCases) {
    KeyLevels key{10, {levels(kOneLevel, {XK_a}), levels(kOneLevel, {XK_b})}, c.range, c.redirect};
    EXPECT_EQ(effective_group(key, c.group), c.want) << c.group;
  }
  EXPECT_EQ(effective_group(KeyLevels{10, {}}, 0), std::nullopt);
}

TEST(KeyLevels, NamedKeysPreferGroupOnesLowLevels) {
  const KeyboardMap map = sample_map();
  EXPECT_EQ(key_of_keysym(map, XK_at), 11);
  EXPECT_EQ(key_of_keysym(map, XK_Greek_OMEGA), 24);
  EXPECT_EQ(key_of_keysym(map, XK_Cyrillic_ef), 38);
  EXPECT_EQ(key_of_keysym(map, XK_F24), 0);
  // A key whose shifted level is empty: NoSymbol is no key, or a stroke that names none (a
  // NUL or a carriage return in typed text) would release that key.
  KeyboardMap gap = map;
  gap.keys.insert(gap.keys.begin(), {9, {levels(kTwoLevel, {XK_Escape, kNoSymbol})}});
  EXPECT_EQ(key_of_keysym(gap, kNoSymbol), 0);
  EXPECT_EQ(key_of_keysym(gap, XK_Escape), 9);
}

// A spare keycode carries two characters, the second on the level Shift gives, when both can be
// typed from it in the state of now; Caps Lock swaps which of them takes Shift, and neither is
// recased by it.
TEST(KeyLevels, SparePairsTypeBothCharactersOrAreNotMade) {
  constexpr std::uint8_t kSpare = 93;
  constexpr unsigned long kFirst = 0x1004e00, kSecond = 0x10000e9;  // 一, é
  struct Case {
    const char* name;
    void (*change)(KeyboardMap&);  // of the sample keymap; null keeps it
    KeyboardState state;
    std::optional<KeyChoice> first, second;  // none: no pair is made
  };
  const std::optional<KeyChoice> none;
  const KeyChoice bare{kSpare, {}}, shifted{kSpare, {kShiftKey}};
  const Case kCases[] = {
      {"no modifiers", nullptr, {0, 0}, bare, shifted},
      {"Caps Lock: the first takes Shift", nullptr, {0, kLock}, shifted, bare},
      {"the second group locked", nullptr, {1, 0}, bare, shifted},
      {"a held Shift cannot be taken off", nullptr, {0, kShift}, none, none},
      {"no Shift key",
       [](KeyboardMap& map) {
         std::erase_if(map.keys, [](const KeyLevels& key) { return key.code == kShiftKey; });
       },
       {0, 0}, none, none},
      {"every Shift-and-Lock type keeps Lock (caps:internal)",
       [](KeyboardMap& map) { map.types[kAlphabetic].entries[1].preserve = kLock; }, {0, 0}, none,
       none},
      {"Shift gives no level of its own",
       [](KeyboardMap& map) { map.types[kAlphabetic].entries.erase(map.types[kAlphabetic].entries.begin()); },
       {0, 0}, none, none},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyboardMap map = sample_map();
    if (c.change) c.change(map);
    EXPECT_EQ(spare_pair_typeable(map, c.state, kSpare, kFirst, kSecond), c.first.has_value());
    if (!c.first) continue;
    const int type = spare_key_type(map);
    ASSERT_GE(type, 0);
    const auto syms = spare_key_levels(map.types[static_cast<std::size_t>(type)], {kFirst, kSecond});
    map.keys.push_back({kSpare, {levels(type, syms)}});
    EXPECT_EQ(choose_key(map, c.state, U'一'), c.first);
    EXPECT_EQ(choose_key(map, c.state, U'é'), c.second);
  }
}

TEST(KeyLevels, SpareKeyLevelsPutTheSecondOnShiftsLevelAlone) {
  const KeyboardMap map = sample_map();
  EXPECT_EQ(spare_key_type(map), kAlphabetic) << "the semi-alphabetic type keeps Lock";
  const KeyType four = map.types[kSemiAlphabetic];
  EXPECT_EQ(spare_key_levels(four, {1, 2}), (std::vector<unsigned long>{1, 2, 1, 1}));
  EXPECT_EQ(spare_key_levels(four, {1}), (std::vector<unsigned long>{1, 1, 1, 1}));
  KeyType wide = map.types[kAlphabetic];
  wide.levels = 3;  // a level no entry reaches
  EXPECT_EQ(spare_key_levels(wide, {1, 2}), (std::vector<unsigned long>{1, 2, 1}));
  EXPECT_EQ(spare_key_levels(map.types[kOneLevel], {1, 2}), (std::vector<unsigned long>{1}));
}

// Which of the person's keys a send lets go of is read from the modifier map and the keys'
// actions, never from their keysyms.
TEST(KeyLevels, ReleasableModifierKeysAreThoseThatSetOrLatchOnAModifierRow) {
  constexpr unsigned kMod2 = 0x10, kMod4 = 0x40;
  struct Action {
    unsigned sets = 0;
    unsigned latches = 0;
  };
  struct Case {
    const char* name;
    unsigned long keysym;
    unsigned modmap;
    std::vector<Action> levels;  // none: a key without actions (locks only, or no action)
    bool released;
  };
  const Case kCases[] = {
      {"Control", XK_Control_L, kControl, {{kControl}}, true},
      {"Caps Lock as an extra Ctrl: on the Lock and Control rows, sets Control", XK_Caps_Lock,
       kLock | kControl, {{kControl}}, true},
      {"Caps Lock: locks Lock", XK_Caps_Lock, kLock, {{}}, false},
      {"Caps Lock moved to the Control row, still locking Lock", XK_Caps_Lock, kControl, {{}},
       false},
      {"Num Lock on Mod2: locks", XK_Num_Lock, kMod2, {{}}, false},
      {"Super on Mod4", XK_Super_L, kMod4, {{kMod4}}, true},
      {"Menu put on Mod4", XK_Menu, kMod4, {{kMod4}}, true},
      {"level-3 shift on Mod5", XK_ISO_Level3_Shift, kMod5, {{kMod5}}, true},
      {"level-3 latch on Mod5", XK_ISO_Level3_Latch, kMod5, {{0, kMod5}}, true},
      {"Mode_switch on Mod5: shifts the group, no modifier", XK_Mode_switch, kMod5, {{}}, false},
      {"sets on its second level only", XK_Meta_L, 0x08, {{}, {0x08}}, true},
      {"sets Control from outside the modifier map", XK_Menu, 0, {{kControl}}, false},
      {"a held Lock on the Lock row alone", XK_Caps_Lock, kLock, {{kLock}}, false},
      {"Shift that Shift+Shift turns into Caps Lock", XK_Shift_L, kShift, {{kShift}, {}}, true},
  };
  for (const auto& c : kCases) {
    KeyboardMap map;
    map.types = sample_map().types;
    KeyGroupLevels group = levels(c.levels.size() > 1 ? kTwoLevel : kOneLevel,
                                  std::vector<unsigned long>(c.levels.size(), c.keysym));
    group.latches_mods.assign(c.levels.size(), 0);
    for (std::size_t l = 0; l < c.levels.size(); ++l) {
      group.sets_mods[l] = c.levels[l].sets;
      group.latches_mods[l] = c.levels[l].latches;
    }
    KeyLevels key{66, {group}};
    key.modmap = c.modmap;
    map.keys.push_back(key);
    const std::vector<std::uint8_t> want =
        c.released ? std::vector<std::uint8_t>{66} : std::vector<std::uint8_t>{};
    EXPECT_EQ(releasable_modifier_keys(map), want) << c.name;
  }
}

// The modifiers that may stay locked are Lock's and the rows the Num Lock key is on, wherever
// the keymap puts it; a locked Control or Mod4 is never one.
TEST(KeyLevels, LockModifiersAreLockAndTheNumLockKeysRows) {
  constexpr unsigned kMod2 = 0x10, kMod3 = 0x20;
  struct Case {
    const char* name;
    unsigned num_lock_modmap;  // none: no Num Lock key
    unsigned want;
  };
  const Case kCases[] = {
      {"Num Lock on Mod2", kMod2, kLock | kMod2},
      {"Num Lock moved to Mod3", kMod3, kLock | kMod3},
      {"no Num Lock key", 0, kLock},
  };
  for (const auto& c : kCases) {
    KeyboardMap map = sample_map();
    if (c.num_lock_modmap) {
      KeyLevels key{77, {levels(kOneLevel, {XK_Num_Lock})}};
      key.modmap = c.num_lock_modmap;
      map.keys.push_back(key);
    }
    for (auto& key : map.keys) {
      if (key.code == kControlKey) key.modmap = kControl;
    }
    EXPECT_EQ(lock_modifiers(map), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velq::platform
