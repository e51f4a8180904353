// Plays the application for the container tests: starts one contained command that leaves
// processes running in the ways a command can (a background child, a double-forked setsid child
// with a cleared environment), writes their pids to the file argv[1] (tag argv[2] in their
// command lines), and waits, the command still running, until it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

namespace {

constexpr const char* kCommand =
    "sleep 3373.$2 & echo $! > \"$1.part\"\n"
    "(setsid env -i /bin/sleep 3374.$2 & echo $! >> \"$1.part\")\n"
    "mv \"$1.part\" \"$1\"\n"
    "exec sleep 3375.$2\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PID-FILE TAG\n", argv[0]);
    return 2;
  }
  velq::platform::ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", kCommand, "contained-fixture", argv[1], argv[2]};
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = velq::platform::StreamMode::kNull;
  spec.contained = true;
  auto command = velq::platform::spawn(spec);
  if (!command) {
    std::fprintf(stderr, "%s\n", command.error().c_str());
    return 1;
  }
  for (;;) ::pause();
}
