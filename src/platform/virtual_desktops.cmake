# x11/: the window manager's virtual desktops (EWMH).
pkg_check_modules(VELQ_X11_DESKTOPS REQUIRED IMPORTED_TARGET GLOBAL x11 gio-2.0)

add_library(velq_platform_virtual_desktops STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtual_desktops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_desktop_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_virtual_desktops.cpp
)
target_link_libraries(velq_platform_virtual_desktops PUBLIC velq_base
  PRIVATE velq_platform_x11 PkgConfig::VELQ_X11_DESKTOPS)
target_link_libraries(velq_platform INTERFACE velq_platform_virtual_desktops)
