# x11/: the keyboard hook (XInput2 raw key events, grabs on a second connection).
pkg_check_modules(VELQ_X11_KEYS REQUIRED IMPORTED_TARGET GLOBAL x11 xi)

add_library(velq_platform_keyboard_hook STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_keyboard_hook.cpp
)
target_link_libraries(velq_platform_keyboard_hook PUBLIC velq_base PRIVATE PkgConfig::VELQ_X11_KEYS)
target_link_libraries(velq_platform INTERFACE velq_platform_keyboard_hook)
