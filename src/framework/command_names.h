// The framework's page command names, by module: "velq:<module>|<operation>". The granted set is
// what pages may call (with the grants' own checks); the refused set exists so that a call of it is
// refused rather than unknown. Pure data, no GTK.
#pragma once

#include <span>
#include <string_view>

namespace velq::framework {

struct CommandModule {
  std::string_view name;  // "window"
  std::span<const std::string_view> operations;
};

// The modules whose commands pages may be granted, in a fixed order.
std::span<const CommandModule> granted_modules();
// Framework operations no page is granted: dialogs, the updater, and window and web-view
// operations other than the four window actions.
std::span<const CommandModule> refused_modules();

}  // namespace velq::framework
