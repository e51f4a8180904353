# x11/: the root window's background and icon view, and hiding other programs' windows.
pkg_check_modules(VELQ_X11_BACKGROUND REQUIRED IMPORTED_TARGET GLOBAL x11 xres gio-2.0)

add_library(velq_platform_background STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_gnome_background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_window_hiding.cpp
)
target_link_libraries(velq_platform_background PUBLIC velq_base
  PRIVATE velq_platform_x11 PkgConfig::VELQ_X11_BACKGROUND PkgConfig::VELQ_TURBOJPEG)
target_link_libraries(velq_platform INTERFACE velq_platform_background)
