# Tests of the agent tools. Unit tests run on fakes and stand-in programs; the screen-capture
# tests start their own Xvfb and carry the label e2e.
add_executable(fake_pwsh ${CMAKE_SOURCE_DIR}/tests/stand-ins/powershell/fake_pwsh.cpp)
target_link_libraries(fake_pwsh PRIVATE velq_base)

velq_unit_test(screenshot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_test.cpp
  LIBS velq_tools PkgConfig::VELQ_TURBOJPEG)

velq_unit_test(powershell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/powershell_test.cpp
  LIBS velq_tools)
target_compile_definitions(powershell_test PRIVATE VELQ_FAKE_PWSH="$<TARGET_FILE:fake_pwsh>")
add_dependencies(powershell_test fake_pwsh)

add_executable(screenshot_x11_test ${CMAKE_CURRENT_LIST_DIR}/screenshot_x11_test.cpp)
target_include_directories(screenshot_x11_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(screenshot_x11_test PRIVATE velq_tools PkgConfig::VELQ_TURBOJPEG
                      PkgConfig::VELQ_X11_SCREEN GTest::gtest GTest::gtest_main)
gtest_discover_tests(screenshot_x11_test PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)

velq_unit_test(coding_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coding_agent_test.cpp ${CMAKE_CURRENT_LIST_DIR}/claude_status_test.cpp
  LIBS velq_tools)
target_compile_definitions(coding_agent_test PRIVATE
  VELQ_CLAUDE_STANDIN_DIR="${CMAKE_SOURCE_DIR}/tests/stand-ins/claude"
  VELQ_FAKE_PWSH="$<TARGET_FILE:fake_pwsh>")
add_dependencies(coding_agent_test fake_pwsh)
