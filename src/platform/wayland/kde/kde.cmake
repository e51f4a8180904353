# wayland/kde/: the KWin back ends.
include(${CMAKE_CURRENT_LIST_DIR}/../data_control/data_control.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../native_hiding/native_hiding.cmake)
pkg_check_modules(VELQ_KDE REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 wayland-client xkbcommon)
find_package(PlasmaWaylandProtocols REQUIRED)
find_program(VELQ_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(velq_kde_protocols ${CMAKE_CURRENT_BINARY_DIR}/wayland/kde)
add_custom_command(
  OUTPUT ${velq_kde_protocols}/fake-input-client-protocol.h ${velq_kde_protocols}/fake-input-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velq_kde_protocols}
  COMMAND ${VELQ_WAYLAND_SCANNER} client-header ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml
          ${velq_kde_protocols}/fake-input-client-protocol.h
  COMMAND ${VELQ_WAYLAND_SCANNER} private-code ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml
          ${velq_kde_protocols}/fake-input-protocol.c
  DEPENDS ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)

add_library(velq_platform_wayland_kde STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kde_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_backends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_desktops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_grants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_keyboard_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_kwin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_plasma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_window_hiding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kde_window_list.cpp
  ${velq_kde_protocols}/fake-input-protocol.c
)
target_include_directories(velq_platform_wayland_kde PRIVATE ${velq_kde_protocols})
target_link_libraries(velq_platform_wayland_kde PUBLIC velq_base
  PRIVATE velq_platform_x11_backends velq_platform_keyboard_hook velq_platform_wayland_data_control
          velq_platform_wayland_native_hiding PkgConfig::VELQ_KDE)
target_link_libraries(velq_platform_session PRIVATE velq_platform_wayland_kde)
