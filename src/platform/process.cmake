# Child processes (posix_spawn, pidfd waits, tree kill).
add_library(velq_platform_process STATIC posix/posix_process.cpp)
target_link_libraries(velq_platform_process PUBLIC velq_base Threads::Threads)
target_link_libraries(velq_platform INTERFACE velq_platform_process)
