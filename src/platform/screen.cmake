# x11/: screen capture (MIT-SHM, XRandR monitors); posix/: JPEG encoding (libturbojpeg).
pkg_check_modules(VELQ_X11_SCREEN REQUIRED IMPORTED_TARGET GLOBAL x11 xext xrandr)
pkg_check_modules(VELQ_TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)

add_library(velq_platform_screen STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/posix_jpeg.cpp
)
target_link_libraries(velq_platform_screen PUBLIC velq_base PRIVATE velq_platform_x11 PkgConfig::VELQ_X11_SCREEN
                      PkgConfig::VELQ_TURBOJPEG)
target_link_libraries(velq_platform INTERFACE velq_platform_screen)
