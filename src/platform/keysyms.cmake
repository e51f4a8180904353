# The keysym table that the X11 and the Wayland keyboards share.
pkg_check_modules(VELQ_XKBCOMMON_HEADERS REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
add_library(velq_platform_keysyms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/keysyms.cpp
)
target_link_libraries(velq_platform_keysyms PUBLIC velq_base
                      PRIVATE PkgConfig::VELQ_XKBCOMMON_HEADERS)
target_link_libraries(velq_platform INTERFACE velq_platform_keysyms)
