# Dictation figures.
#   gate_bench   the speech gate's work per 20 ms frame at 48 kHz
add_executable(gate_bench ${CMAKE_CURRENT_LIST_DIR}/dictation/gate_bench.cpp)
target_link_libraries(gate_bench PRIVATE velq_dictation)
