// Installs our GNOME Shell extension for a test session, before its shell starts:
//   velq_gnome_install_extension EXTENSIONS-FOLDER SHELL-MAJOR CALLER...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wayland/gnome/gnome_extension.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s EXTENSIONS-FOLDER SHELL-MAJOR CALLER...\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> callers(argv + 3, argv + argc);
  auto done = velq::platform::gnome::install_extension(argv[1], callers, std::atoi(argv[2]));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
