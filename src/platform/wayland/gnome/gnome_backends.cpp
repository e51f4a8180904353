#include "platform/wayland/gnome/gnome_backends.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/wayland/gnome/gnome_extension.h"
#include "platform/wayland/native_hiding/native_window_hiding.h"
#include "platform/wayland/wayland_backends.h"

namespace velq::platform {
namespace {

// The executables the installed copy lets in already (an earlier build's, a test's), and ours.
std::vector<std::string> callers_with_own(const std::filesystem::path& metadata) {
  std::vector<std::string> callers;
  std::ifstream in(metadata);
  std::ostringstream text;
  text << in.rdbuf();
  if (auto doc = parse_json(text.str()); doc && doc->value.is_object()) {
    if (const auto it = doc->value.find("velq-callers"); it != doc->value.end() && it->is_array()) {
      for (const auto& c : *it) {
        if (c.is_string()) callers.push_back(c.get<std::string>());
      }
    }
  }
  std::error_code ec;
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::find(callers.begin(), callers.end(), own.string()) == callers.end()) {
    callers.push_back(own.string());
  }
  return callers;
}

// A run from a build puts the extension into the person's data folder (the package ships it in
// the system's); either way it is turned on for the next time the shell starts.
void set_up_extension() {
  const auto uuid = std::string(gnome::kExtensionUuid);
  std::error_code ec;
  if (!std::filesystem::exists("/usr/share/gnome-shell/extensions/" + uuid, ec)) {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
      data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
      data = std::filesystem::path(home) / ".local/share";
    } else {
      return;
    }
    const auto folder = data / "gnome-shell/extensions";
    const int major = gnome::shell_major_version();
    auto installed = gnome::install_extension(
        folder, callers_with_own(folder / uuid / "metadata.json"), major > 0 ? major : 43);
    if (!installed) {
      std::fprintf(stderr, "GNOME Shell extension: %s\n", installed.error().c_str());
      return;
    }
  }
  gnome::enable_extension();
}

}  // namespace

DesktopBackends make_gnome_wayland_backends(const std::filesystem::path& data_folder) {
  DesktopBackends b = make_x11_backends(data_folder);
  set_up_extension();
  std::shared_ptr<gnome::ShellService> shell = gnome::make_shell_service();
  // Told at start: the shell loads a new extension only when it starts again.
  if (!shell->loaded()) {
    b.set_up_note = gnome::kNotLoaded;
    std::fprintf(stderr, "%s\n", b.set_up_note.c_str());
  }
  b.window_list = gnome::make_gnome_window_list(std::move(b.window_list), shell);
  b.input = gnome::make_gnome_input(std::move(b.input), shell);
  b.virtual_desktops = gnome::make_gnome_virtual_desktops(std::move(b.virtual_desktops), shell);
  b.window_hiding = gnome::make_gnome_window_hiding(std::move(b.window_hiding), shell,
                                                   data_folder / kHiddenWindowsRecord);
  b.screen_capture = [x11 = std::move(b.screen_capture), shell] {
    return gnome::make_gnome_screen_capture(x11(), shell);
  };
  b.keyboard_source = [x11 = std::move(b.keyboard_source)] {
    return gnome::make_gnome_keyboard_source(x11());
  };
  return b;
}

}  // namespace velq::platform
