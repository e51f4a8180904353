# wayland/data_control/: the clipboard through zwlr_data_control_manager_v1 (wlroots, KWin).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../protocols/protocols.cmake)
pkg_check_modules(VELQ_GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
add_library(velq_platform_wayland_data_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_control_clipboard.cpp
)
velq_wayland_protocol(velq_platform_wayland_data_control wlr-data-control-unstable-v1)
target_link_libraries(velq_platform_wayland_data_control PUBLIC velq_base
  PRIVATE PkgConfig::VELQ_WAYLAND_CLIENT PkgConfig::VELQ_GDK_PIXBUF Threads::Threads)
