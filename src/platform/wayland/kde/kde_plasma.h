// Plasma's shell scripting (org.kde.PlasmaShell evaluateScript): the wallpaper of each of its
// desktops, read and written by scripts whose values go in as JSON string literals only. No GLib
// headers here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/wayland/kde/kde_kwin.h"

namespace velq::platform {

// One desktop's wallpaper: its plugin and the Image and Color of the plugin's General group
// (none where the group has no such value).
struct PlasmaWallpaper {
  std::string plugin;
  std::optional<std::string> image;
  std::optional<std::string> color;
  bool operator==(const PlasmaWallpaper&) const = default;
};

inline constexpr std::string_view kPlasmaImagePlugin = "org.kde.image";
inline constexpr std::string_view kPlasmaColorPlugin = "org.kde.color";

// Thread: the caller serialises calls.
class PlasmaScripting {
 public:
  virtual ~PlasmaScripting() = default;
  // What the script printed; the error text when the shell does not run or refuses it.
  virtual Result<std::string> evaluate(const std::string& script) = 0;
};

// The shell on the session bus, called through `bus`'s connection.
std::unique_ptr<PlasmaScripting> make_plasma_scripting(std::shared_ptr<KwinBus> bus);

// {"plugin", "image", "color"}, absent values null: the form the scripts and records use.
Json plasma_wallpaper_json(const PlasmaWallpaper& wallpaper);
// Prints every desktop's wallpaper as one JSON array of plasma_wallpaper_json's form.
std::string plasma_read_script();
// Gives desktop i the wallpaper `wanted[i]`; desktops beyond the list are left as they are.
std::string plasma_write_script(const std::vector<PlasmaWallpaper>& wanted);
// The read script's output; none for any other text, or for no desktop.
std::optional<std::vector<PlasmaWallpaper>> parse_plasma_wallpapers(std::string_view printed);

}  // namespace velq::platform
