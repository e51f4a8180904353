// The shortcuts' keys under sway: each chord bound at run time over sway's IPC (a press
// binding without repeats and a release binding, both `nop` commands), seen through its binding
// events; Escape bound only while held. Keys typed into XWayland windows (our own among them)
// come through `x11` while a shortcut is recorded. No Wayland headers here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_hook.h"

namespace velq::platform {

// The chord as sway's bindsym names it ("Ctrl+Mod4+space"): the modifiers, then the one other
// key (with only modifiers, the last of them as the key). None for a key sway cannot name.
std::optional<std::string> sway_chord_text(const std::vector<std::uint32_t>& chord);

// The person's own binding in a sway config (the text of a get_config answer) that a run-time
// `bindsym [--release] CHORD` replaces: the last such line of the default mode, from its flags
// on with variables expanded ("--no-repeat Mod4+Shift+F11 exec foot"), so that binding it again
// gives it back. None when the config binds no such chord, or when the line holds a ';' or ','
// (sent over the IPC, the rest would run at once).
std::optional<std::string> sway_config_binding(std::string_view config, std::string_view chord,
                                               bool release);

std::unique_ptr<KeyboardSource> make_sway_keyboard_source(std::unique_ptr<KeyboardSource> x11);

}  // namespace velq::platform
