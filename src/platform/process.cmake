# Child processes (posix_spawn, pidfd waits, containers, tree kill) and the pseudo-terminal probe.
add_library(velq_platform_process STATIC posix/posix_process.cpp posix/posix_pty_probe.cpp
  posix/posix_termination.cpp posix/posix_process_container.cpp)
target_link_libraries(velq_platform_process PUBLIC velq_base Threads::Threads)
target_link_libraries(velq_platform INTERFACE velq_platform_process)
