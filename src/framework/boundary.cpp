#include "framework/boundary.h"

#include <cstdio>
#include <exception>

namespace velq::framework {

void report_escaped(const char* where) noexcept {
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s: %s\n", where, what);
  std::fflush(stderr);
}

}  // namespace velq::framework
