// The process entry of the application: assembles the framework, the subsystems and the shell,
// and runs the event loop until exit.
#pragma once

namespace velq::shell {

// Answers the exit status: 0 after "quit" or a launch handed to the running instance, 101 for
// a failed start-up.
int app_main(int argc, char** argv);

}  // namespace velq::shell
