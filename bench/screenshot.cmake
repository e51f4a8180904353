# Screenshot benchmark: prints cold and warm timings at 1920x1080 and 3840x2160 (private Xvfb).
add_executable(screenshot_bench ${CMAKE_CURRENT_LIST_DIR}/screenshot/screenshot_bench.cpp)
target_include_directories(screenshot_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(screenshot_bench PRIVATE velq_tools PkgConfig::VELQ_X11_SCREEN)
