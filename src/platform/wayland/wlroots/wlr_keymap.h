// The keymap our virtual keyboard types with: the modifier keys first, then one key for each
// keysym a send needs, then one spare key with no symbol (GTK 3 skips the keymap's highest
// keycode when it looks up a chord, and a key nothing is bound to is useful on its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input.h"

namespace velq::platform {

// XKB keycodes of the modifier keys; the keysyms' keys follow from kWlrFirstSymbolKey on.
inline constexpr std::uint32_t kWlrShiftKey = 9, kWlrControlKey = 10, kWlrAltKey = 11,
                               kWlrSuperKey = 12, kWlrFirstSymbolKey = 13;
// The depressed-modifier bits of those keys (Shift, Control, Mod1, Mod4).
inline constexpr std::uint32_t kWlrShiftMask = 1, kWlrControlMask = 4, kWlrAltMask = 8,
                               kWlrSuperMask = 64;

// The keymap text for `keysyms` (in keycode order from kWlrFirstSymbolKey, the spare key after
// them); a keysym without a name is left out (its key has no symbol).
std::string wlr_keymap_text(const std::vector<std::uint32_t>& keysyms);

// The keysym of a virtual key (letters and digits as unshifted symbols), none for a key we do
// not type; the modifier keys are not among these.
std::optional<std::uint32_t> wlr_keysym_of_key(VirtualKey key);
// The keysym that types `c` (Tab, Return for line breaks); none for a control character.
std::optional<std::uint32_t> wlr_keysym_of_char(char32_t c);

}  // namespace velq::platform
