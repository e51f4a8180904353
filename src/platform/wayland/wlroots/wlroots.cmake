# wayland/wlroots/: the wlroots back ends.
include(${CMAKE_CURRENT_LIST_DIR}/../data_control/data_control.cmake)
add_library(velq_platform_wayland_wlroots STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wlroots_backends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_ipc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_window_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_window_hiding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wlr_screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wlr_keymap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wlr_virtual_keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_keyboard_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sway_virtual_desktops.cpp
)
velq_wayland_protocol(velq_platform_wayland_wlroots wlr-screencopy-unstable-v1)
velq_wayland_protocol(velq_platform_wayland_wlroots virtual-keyboard-unstable-v1)
pkg_check_modules(VELQ_XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
target_link_libraries(velq_platform_wayland_wlroots PUBLIC velq_base
  PRIVATE velq_platform_x11_backends velq_platform_wayland_data_control
          velq_platform_screen velq_platform_keysyms PkgConfig::VELQ_WAYLAND_CLIENT PkgConfig::VELQ_XKBCOMMON
          velq_platform_keyboard_hook)
target_link_libraries(velq_platform_session PRIVATE velq_platform_wayland_wlroots)
