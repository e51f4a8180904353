// The shortcuts' and the injector's keys in KDE's terms: a chord of Windows virtual-key codes as
// one Qt key combination (what kglobalaccel registers), and a virtual key as a Linux input key
// code (what KWin's fake input presses). No OS headers here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velq::platform {

// The chord's keys as one Qt combination: the modifiers' flags with the one other key; a chord
// of modifiers alone ends on its last modifier as the key (Ctrl+Win is Ctrl with Meta). None for
// a chord of no keys, of two keys that are not modifiers, or with a key Qt has no code for here.
std::optional<std::int32_t> kde_qt_chord(std::span<const std::uint32_t> chord);

// Whether the chord has keys and every one is a modifier: KWin reports no press of such a chord
// to kglobalaccel.
bool kde_modifiers_only(std::span<const std::uint32_t> chord);

// The Linux input key code (KEY_*) of a virtual key by its place on a US keyboard; none for a key
// not handled here. Letters and digits name their place only: the injector looks them up in the
// session's keymap first.
std::optional<std::uint32_t> kde_input_key(std::uint32_t virtual_key);

}  // namespace velq::platform
