# Dictation figures.
#   first_frame_bench   shortcut key-down to the first audio frame (test desktop: X display and
#                       the PulseAudio test microphone)
#   gate_bench          the speech gate's work per 20 ms frame at 48 kHz
#   paste_bench         a paste's time beyond its fixed pauses (test desktop; give it the text
#                       window binary)
pkg_check_modules(VELQ_BENCH_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(first_frame_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/first_frame_bench.cpp)
target_link_libraries(first_frame_bench PRIVATE velq_dictation velq_platform
  PkgConfig::VELQ_BENCH_XTEST Threads::Threads)
add_executable(paste_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/paste_bench.cpp)
target_link_libraries(paste_bench PRIVATE velq_dictation velq_platform Threads::Threads)
add_executable(gate_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/gate_bench.cpp)
target_link_libraries(gate_bench PRIVATE velq_dictation)
