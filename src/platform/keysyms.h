// The keysyms that typing puts on keys, shared by the X11 and the Wayland keyboards (X11 and XKB
// number keysyms alike). No OS headers here.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/input.h"

namespace velq::platform {

// The keysym of a virtual key: letters and digits as their unshifted symbols, F1-F24, the named
// keys, the left Shift, Control, Alt and Super keys; none for a key we do not type.
std::optional<std::uint32_t> keysym_of_key(VirtualKey key);

// The keysym that types `c`: Tab, Return for either line break, Latin-1 as itself, any other
// character as its Unicode keysym; none for a control character, a surrogate or past U+10FFFF.
std::optional<std::uint32_t> keysym_of_char(char32_t c);

}  // namespace velq::platform
