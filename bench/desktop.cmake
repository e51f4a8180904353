# Desktop control figures.
#   followers_bench   CPU of the buddy and outline follower threads, pointer still and moving
add_executable(followers_bench ${CMAKE_CURRENT_LIST_DIR}/desktop/followers_bench.cpp)
target_include_directories(followers_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(followers_bench PRIVATE velq_desktop Threads::Threads)
#   desktop_bench     the windows tool over 30 fixture windows; typing 200 UTF-16 units with 40
#                     characters off the active layout, in us and in us,ru's second group,
#                     against the pauses it must make; the keymap notices of 60 distinct CJK
#                     characters and the window manager's busy time after (run it on the test
#                     desktop)
add_executable(desktop_bench ${CMAKE_CURRENT_LIST_DIR}/desktop/desktop_bench.cpp)
target_compile_definitions(desktop_bench PRIVATE
  VELQ_FIXTURE_WINDOW="$<TARGET_FILE:velq_fixture_window>")
add_dependencies(desktop_bench velq_fixture_window)
target_link_libraries(desktop_bench PRIVATE velq_desktop velq_platform PkgConfig::VELQ_X11_DESKTOP
                      Threads::Threads)
#   app_entries_bench the menu search of a launch over 2,000 entries that no name pass matches
add_executable(app_entries_bench ${CMAKE_CURRENT_LIST_DIR}/desktop/app_entries_bench.cpp)
target_include_directories(app_entries_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(app_entries_bench PRIVATE velq_desktop)
