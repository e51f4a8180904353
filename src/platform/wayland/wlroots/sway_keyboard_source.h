// The shortcuts' keys under sway: each chord bound at run time over sway's IPC (a press
// binding without repeats and a release binding, both `nop` commands), seen through its binding
// events; Escape bound only while held. Keys typed into XWayland windows (our own among them)
// come through `x11` while a shortcut is recorded. No Wayland headers here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

namespace velq::platform {

// The chord as sway's bindsym names it ("Ctrl+Mod4+space"): the modifiers, then the one other
// key (with only modifiers, the last of them as the key). None for a key sway cannot name.
std::optional<std::string> sway_chord_text(const std::vector<std::uint32_t>& chord);

std::unique_ptr<KeyboardSource> make_sway_keyboard_source(std::unique_ptr<KeyboardSource> x11);

}  // namespace velq::platform
