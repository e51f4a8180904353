// Our kglobalaccel actions: one a shortcut ("shortcut-1", ...), their names in System Settings,
// and whether the person set a chord of their own for one. No OS headers here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_hook.h"

namespace velq::platform {

std::string shortcut_action(std::size_t index);
std::string shortcut_friendly_name(std::size_t index);
// The index of an action that shortcut_action named; none for another action.
std::optional<std::size_t> shortcut_index(std::string_view action);
// True when the active keys kglobalaccel keeps for an action are the person's: other than the
// default we registered (none at all, when the person cleared the chord).
bool person_chose(const std::vector<std::int32_t>& active,
                  const std::vector<std::int32_t>& fallback);

std::unique_ptr<KeyboardSource> make_kde_keyboard_source();

}  // namespace velq::platform
