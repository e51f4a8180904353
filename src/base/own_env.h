// Environment variables the application sets for itself and the engine processes it starts,
// kept from every program it runs for someone else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velq {

// Sets `name` to `value` unless it is set already. A value from before the start stands and is
// passed on to children as usual; one set here is left out of their environment.
// Thread: main, at start-up, before other threads read the environment.
void set_own_env(const char* name, const char* value);

// Whether `name` was set by set_own_env, so children do not get it. Thread: any.
bool is_own_env(std::string_view name);

// The names set by set_own_env. Thread: any.
std::vector<std::string> own_env_names();

// Removes every variable set by set_own_env from this process's environment, for a process
// image replacing this one. Thread: main, with no other thread reading the environment.
void drop_own_env();

}  // namespace velq
