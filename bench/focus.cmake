# Focus session figures.
#   focus_watch_bench   time of one watcher pass with 30 windows open, plain and sweep passes
add_executable(focus_watch_bench ${CMAKE_CURRENT_LIST_DIR}/focus/focus_watch_bench.cpp)
target_include_directories(focus_watch_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(focus_watch_bench PRIVATE velq_focus)
