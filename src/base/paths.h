// The application's folders in the user's profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velq {

// The application identifier that names its data folders.
inline constexpr std::string_view kAppIdentifier = "com.velquor.dictation";

// $XDG_CONFIG_HOME (else $HOME/.config) joined with the identifier; none when neither is set.
std::optional<std::filesystem::path> app_data_dir();
// The file `name` in app_data_dir(), or the bare name (the working folder) when there is none.
std::filesystem::path app_data_file(std::string_view name);

// $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier; none when neither is set.
std::optional<std::filesystem::path> local_data_dir();

// The same folders without the identifier: $XDG_CONFIG_HOME (else $HOME/.config) and
// $XDG_DATA_HOME (else $HOME/.local/share); none when neither is set.
std::optional<std::filesystem::path> config_base();
std::optional<std::filesystem::path> local_data_base();

// $HOME, else the password database's home of the current user; none when neither is known.
std::optional<std::filesystem::path> home_dir();

}  // namespace velq
