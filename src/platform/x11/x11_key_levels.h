// Which key and which modifier keys type a character in the keyboard state of now, and which keys
// of the person's a send lets go of, over a copy of the server's XKB keymap: key types, each key's
// groups and levels, the modifiers that each level's action sets or latches, and the modifier
// map. Pure: no display, no X headers (modifier masks are the core ones,
// Shift 0x01, Lock 0x02, Mod1-Mod5 0x08-0x80).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velq::platform {

// One map entry of a key type: these modifiers (exactly, within the type's) give this level,
// and `preserve` of them stay unconsumed for the client's own use.
struct KeyTypeEntry {
  unsigned mods = 0;
  int level = 0;  // 0-based
  unsigned preserve = 0;
  bool active = true;  // false when its virtual modifiers are bound to no real one
};

struct KeyType {
  unsigned mods = 0;  // the modifiers the type looks at
  std::vector<KeyTypeEntry> entries;
  int levels = 0;  // 0: as many as the entries reach
};

// What a key does in one of its groups, level by level.
struct KeyGroupLevels {
  int type = 0;                        // index into KeyboardMap::types
  std::vector<unsigned long> syms;     // keysym per level
  std::vector<unsigned> sets_mods;     // modifiers a SetMods action of the level sets, else 0
  std::vector<unsigned> latches_mods;  // modifiers a LatchMods action of the level latches, else 0
};

// How a group number past a key's last group is brought back into range.
enum class GroupRange { wrap, clamp, redirect };

struct KeyLevels {
  std::uint8_t code = 0;
  std::vector<KeyGroupLevels> groups;
  GroupRange out_of_range = GroupRange::wrap;
  int redirect_group = 0;
  unsigned modmap = 0;  // the rows of the modifier map the key is on
};

struct KeyboardMap {
  std::vector<KeyType> types;
  std::vector<KeyLevels> keys;  // in keycode order
};

// The state a key press meets: the effective group (0-based) and the modifiers clients see.
struct KeyboardState {
  int group = 0;
  unsigned mods = 0;
};

// A key to press and release, inside the modifier keys to hold around it (pressed in order,
// released in reverse).
struct KeyChoice {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> modifier_keys;
  bool operator==(const KeyChoice&) const = default;
};

// The key group a press in `group` reads; none for a key without groups.
std::optional<int> effective_group(const KeyLevels& key, int group);

// The key whose level in the current group types `c` with the fewest modifier keys added to
// the state's own (the lowest keycode among equals). A level whose letter a locked Caps Lock
// would recase (Lock unconsumed by its type) is not used; none when no key can type `c` now.
std::optional<KeyChoice> choose_key(const KeyboardMap& map, const KeyboardState& state, char32_t c);

// The modifiers that `keys` (modifier keys of a choice) set together in this state.
unsigned modifiers_set_by(const KeyboardMap& map, const KeyboardState& state,
                          const std::vector<std::uint8_t>& keys);

// The keys a send lets go of while the person holds them: those on the Shift, Control or
// Mod1-Mod5 rows of the modifier map whose action, on some level, sets or latches modifiers,
// whatever their keysyms. A key whose actions only lock (Caps Lock, Num Lock) is left alone:
// pressed again, it would toggle its lock.
std::vector<std::uint8_t> releasable_modifier_keys(const KeyboardMap& map);

// The modifiers that may stay locked while text is typed: Lock, and the rows of the modifier map
// the Num Lock key is on. Any other modifier locked (a Ctrl tapped twice under sticky keys)
// would turn the text into shortcuts.
unsigned lock_modifiers(const KeyboardMap& map);

// The key that carries `keysym` for a named key press: the first of group 1's two lowest levels,
// else any level of any group; 0 when no key carries it, and for NoSymbol.
std::uint8_t key_of_keysym(const KeyboardMap& map, unsigned long keysym);

// The type a spare keycode gets: of the keymap's types that look at Shift and Lock and never
// leave Lock to the client, the one with the fewest levels (ALPHABETIC unless an xkb option such
// as caps:internal has it keep Lock), so Caps Lock never recases what the key types; -1 when no
// type qualifies.
int spare_key_type(const KeyboardMap& map);

// The keysyms, level by level, of a spare key of `type` carrying `syms` (one or two): the first
// on every level, the second instead on the level that Shift alone gives; the first alone when
// Shift gives no level of its own.
std::vector<unsigned long> spare_key_levels(const KeyType& type,
                                            const std::vector<unsigned long>& syms);

// Whether, with the keysyms `first` and `second` put on the free keycode `code` as a spare key,
// each of them can be typed in `state` (the second, with Shift, on its own level).
bool spare_pair_typeable(KeyboardMap map, const KeyboardState& state, std::uint8_t code,
                         unsigned long first, unsigned long second);

}  // namespace velq::platform
