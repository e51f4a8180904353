# Dictation figures.
#   first_frame_bench   shortcut key-down to the first audio frame (test desktop: X display and
#                       the PulseAudio test microphone)
#   gate_bench          the speech gate's work per 20 ms frame at 48 kHz
pkg_check_modules(VELQ_BENCH_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(first_frame_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/first_frame_bench.cpp)
target_link_libraries(first_frame_bench PRIVATE velq_dictation velq_platform
  PkgConfig::VELQ_BENCH_XTEST Threads::Threads)
add_executable(gate_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/gate_bench.cpp)
target_link_libraries(gate_bench PRIVATE velq_dictation)
