# wayland/native_hiding/: hiding a compositor's native windows with a record that outlives the run.
include_guard(GLOBAL)
pkg_check_modules(VELQ_NATIVE_HIDING_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(velq_platform_wayland_native_hiding STATIC
  ${CMAKE_CURRENT_LIST_DIR}/native_window_hiding.cpp
)
target_link_libraries(velq_platform_wayland_native_hiding PUBLIC velq_base
  PRIVATE PkgConfig::VELQ_NATIVE_HIDING_GIO)
