#include "platform/x11/x11_key_levels.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>

namespace velq::platform {
namespace {

constexpr unsigned kShiftMask = 0x01;
constexpr unsigned kLockMask = 0x02;
// Shift, Control and Mod1-Mod5: every row of the modifier map but Lock's.
constexpr unsigned kReleasedRows = 0xff & ~kLockMask;
// The keypad's keysyms carry digits and signs too, but type them only with Num Lock on and
// only where the program does not read the keypad as keys of its own.
constexpr unsigned long kKeypadFirst = 0xff80;
constexpr unsigned long kKeypadLast = 0xffbd;

char32_t char_of_keysym(unsigned long ks) {
  if (ks == 0 || (ks >= kKeypadFirst && ks <= kKeypadLast)) return 0;
  return static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks)));
}

// A type's levels: as it says, else as many as its entries reach.
std::size_t level_count(const KeyType& type) {
  if (type.levels > 0) return static_cast<std::size_t>(type.levels);
  int most = 0;
  for (const auto& entry : type.entries) most = std::max(most, entry.level);
  return static_cast<std::size_t>(most) + 1;
}

struct Level {
  int level = 0;
  unsigned preserve = 0;
};

Level level_of(const KeyType& type, unsigned mods) {
  const unsigned seen = mods & type.mods;
  for (const auto& entry : type.entries) {
    if (entry.active && entry.mods == seen) return {entry.level, entry.preserve};
  }
  return {};
}

const KeyGroupLevels* group_levels(const KeyboardMap& map, const KeyLevels& key, int group) {
  auto g = effective_group(key, group);
  if (!g) return nullptr;
  const KeyGroupLevels& levels = key.groups[static_cast<std::size_t>(*g)];
  if (levels.type < 0 || static_cast<std::size_t>(levels.type) >= map.types.size()) return nullptr;
  return &levels;
}

struct ModifierKey {
  std::uint8_t code;
  unsigned mods;
};

// The keys that only set modifiers in this state (Shift, the level-3 shift, ...), widest first.
std::vector<ModifierKey> modifier_keys(const KeyboardMap& map, const KeyboardState& state) {
  std::vector<ModifierKey> out;
  for (const auto& key : map.keys) {
    const KeyGroupLevels* levels = group_levels(map, key, state.group);
    if (!levels) continue;
    const int level = level_of(map.types[static_cast<std::size_t>(levels->type)], state.mods).level;
    if (static_cast<std::size_t>(level) >= levels->sets_mods.size()) continue;
    const unsigned mods = levels->sets_mods[static_cast<std::size_t>(level)];
    if (mods == 0) continue;
    bool known = false;
    for (const auto& m : out) known = known || m.mods == mods;
    if (!known) out.push_back({key.code, mods});
  }
  std::stable_sort(out.begin(), out.end(), [](const ModifierKey& a, const ModifierKey& b) {
    return std::popcount(a.mods) > std::popcount(b.mods);
  });
  return out;
}

// Modifier keys that together set exactly `mods`; none when they cannot.
std::optional<std::vector<std::uint8_t>> keys_for(const std::vector<ModifierKey>& keys,
                                                  unsigned mods) {
  std::vector<std::uint8_t> out;
  unsigned covered = 0;
  for (const auto& key : keys) {
    if ((key.mods & ~mods) != 0 || (key.mods & ~covered) == 0) continue;
    out.push_back(key.code);
    covered |= key.mods;
  }
  if (covered != mods) return std::nullopt;
  return out;
}

}  // namespace

std::optional<int> effective_group(const KeyLevels& key, int group) {
  const int count = static_cast<int>(key.groups.size());
  if (count == 0) return std::nullopt;
  if (group >= 0 && group < count) return group;
  switch (key.out_of_range) {
    case GroupRange::clamp:
      return group < 0 ? 0 : count - 1;
    case GroupRange::redirect:
      return key.redirect_group >= 0 && key.redirect_group < count ? key.redirect_group : 0;
    case GroupRange::wrap:
      break;
  }
  return ((group % count) + count) % count;
}

std::optional<KeyChoice> choose_key(const KeyboardMap& map, const KeyboardState& state,
                                    char32_t c) {
  if (c == 0) return std::nullopt;
  const std::vector<ModifierKey> modifiers = modifier_keys(map, state);
  std::optional<KeyChoice> best;
  for (const auto& key : map.keys) {
    const KeyGroupLevels* levels = group_levels(map, key, state.group);
    if (!levels) continue;
    const KeyType& type = map.types[static_cast<std::size_t>(levels->type)];
    for (std::size_t level = 0; level < levels->syms.size(); ++level) {
      const unsigned long sym = levels->syms[level];
      if (char_of_keysym(sym) != c) continue;
      const bool recased_by_lock =
          xkb_keysym_to_upper(static_cast<xkb_keysym_t>(sym)) != static_cast<xkb_keysym_t>(sym);
      // Every combination of the type's modifiers that the state leaves free to add.
      const unsigned free = type.mods & ~state.mods;
      for (unsigned add = free;; add = (add - 1) & free) {
        const unsigned mods = state.mods | add;
        const Level reached = level_of(type, mods);
        const unsigned consumed = type.mods & ~reached.preserve;
        const bool lock_recases = (mods & kLockMask) && !(consumed & kLockMask) && recased_by_lock;
        if (reached.level == static_cast<int>(level) && !lock_recases) {
          if (auto keys = keys_for(modifiers, add);
              keys && (!best || keys->size() < best->modifier_keys.size())) {
            best = KeyChoice{key.code, std::move(*keys)};
          }
        }
        if (add == 0) break;
      }
    }
  }
  return best;
}

unsigned modifiers_set_by(const KeyboardMap& map, const KeyboardState& state,
                          const std::vector<std::uint8_t>& keys) {
  unsigned mods = 0;
  for (const auto& key : modifier_keys(map, state)) {
    if (std::find(keys.begin(), keys.end(), key.code) != keys.end()) mods |= key.mods;
  }
  return mods;
}

std::vector<std::uint8_t> releasable_modifier_keys(const KeyboardMap& map) {
  std::vector<std::uint8_t> out;
  auto any_mods = [](const std::vector<unsigned>& mods) {
    return std::any_of(mods.begin(), mods.end(), [](unsigned m) { return m != 0; });
  };
  for (const auto& key : map.keys) {
    if (!(key.modmap & kReleasedRows)) continue;
    if (std::any_of(key.groups.begin(), key.groups.end(), [&](const KeyGroupLevels& g) {
          return any_mods(g.sets_mods) || any_mods(g.latches_mods);
        })) {
      out.push_back(key.code);
    }
  }
  return out;
}

unsigned lock_modifiers(const KeyboardMap& map) {
  unsigned mods = kLockMask;
  for (const auto& key : map.keys) {
    for (const auto& group : key.groups) {
      if (std::find(group.syms.begin(), group.syms.end(), XKB_KEY_Num_Lock) != group.syms.end()) {
        mods |= key.modmap;
      }
    }
  }
  return mods;
}

std::uint8_t key_of_keysym(const KeyboardMap& map, unsigned long keysym) {
  if (keysym == 0) return 0;  // NoSymbol fills the empty levels of many keys
  for (const auto& key : map.keys) {
    if (key.groups.empty()) continue;
    const auto& syms = key.groups.front().syms;
    for (std::size_t level = 0; level < std::min<std::size_t>(syms.size(), 2); ++level) {
      if (syms[level] == keysym) return key.code;
    }
  }
  for (const auto& key : map.keys) {
    for (const auto& group : key.groups) {
      if (std::find(group.syms.begin(), group.syms.end(), keysym) != group.syms.end()) {
        return key.code;
      }
    }
  }
  return 0;
}

int spare_key_type(const KeyboardMap& map) {
  constexpr unsigned kMods = kShiftMask | kLockMask;
  int best = -1;
  std::size_t best_levels = 0;
  for (std::size_t t = 0; t < map.types.size(); ++t) {
    const KeyType& type = map.types[t];
    if ((type.mods & kMods) != kMods) continue;
    const bool keeps_lock = std::any_of(type.entries.begin(), type.entries.end(),
                                        [](const KeyTypeEntry& e) { return e.preserve & kLockMask; });
    if (keeps_lock) continue;
    const std::size_t count = level_count(type);
    if (best < 0 || count < best_levels) {
      best = static_cast<int>(t);
      best_levels = count;
    }
  }
  return best;
}

std::vector<unsigned long> spare_key_levels(const KeyType& type,
                                            const std::vector<unsigned long>& syms) {
  if (syms.empty()) return {};
  std::vector<unsigned long> out(level_count(type), syms.front());
  if (syms.size() < 2) return out;
  for (const auto& entry : type.entries) {
    if (entry.active && entry.mods == kShiftMask && entry.level > 0 &&
        static_cast<std::size_t>(entry.level) < out.size()) {
      out[static_cast<std::size_t>(entry.level)] = syms[1];
      break;
    }
  }
  return out;
}

bool spare_pair_typeable(KeyboardMap map, const KeyboardState& state, std::uint8_t code,
                         unsigned long first, unsigned long second) {
  const int type = spare_key_type(map);
  if (type < 0) return false;
  KeyLevels key;
  key.code = code;
  const auto syms =
      spare_key_levels(map.types[static_cast<std::size_t>(type)], {first, second});
  key.groups.push_back({type, syms, std::vector<unsigned>(syms.size(), 0),
                        std::vector<unsigned>(syms.size(), 0)});
  map.keys.push_back(std::move(key));
  for (unsigned long sym : {first, second}) {
    const auto chosen = choose_key(map, state, char_of_keysym(sym));
    if (!chosen || chosen->code != code) return false;
  }
  return true;
}

}  // namespace velq::platform
