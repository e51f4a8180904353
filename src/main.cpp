// The process entry: build the platform, run the application.
#include <cstdio>

#include "build_settings.h"

int main() {
  std::fprintf(stderr, "%s %s: the application shell is not built yet.\n", velq::build::kProductName,
               velq::build::kVersion);
  return 0;
}
