#include "base/own_env.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace velq {
namespace {

struct OwnNames {
  std::mutex mutex;
  std::vector<std::string> names;
};

OwnNames& own_names() {
  static OwnNames names;
  return names;
}

}  // namespace

void set_own_env(const char* name, const char* value) {
  if (::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) != 0) return;
  OwnNames& own = own_names();
  std::lock_guard<std::mutex> hold(own.mutex);
  if (std::find(own.names.begin(), own.names.end(), name) == own.names.end()) {
    own.names.emplace_back(name);
  }
}

bool is_own_env(std::string_view name) {
  OwnNames& own = own_names();
  std::lock_guard<std::mutex> hold(own.mutex);
  return std::find(own.names.begin(), own.names.end(), name) != own.names.end();
}

std::vector<std::string> own_env_names() {
  OwnNames& own = own_names();
  std::lock_guard<std::mutex> hold(own.mutex);
  return own.names;
}

void drop_own_env() {
  OwnNames& own = own_names();
  std::lock_guard<std::mutex> hold(own.mutex);
  for (const std::string& name : own.names) ::unsetenv(name.c_str());
}

}  // namespace velq
