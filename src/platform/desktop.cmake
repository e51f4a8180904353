# x11/: the desktop interfaces (window list, input, clipboard), and the X error helper and the
# window manager's traits that every X11 back end shares.
pkg_check_modules(VELQ_X11_DESKTOP REQUIRED IMPORTED_TARGET GLOBAL x11 xres xrandr xscrnsaver xtst xi
  x11-xcb xcb xcb-randr xcb-res xkbcommon gdk-pixbuf-2.0)

add_library(velq_platform_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_wm_traits.cpp
)
target_link_libraries(velq_platform_x11 PUBLIC velq_base PRIVATE PkgConfig::VELQ_X11_DESKTOP)

add_library(velq_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_client_backlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_window_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_key_levels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_window_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_area.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_frames.cpp
)
target_link_libraries(velq_platform_desktop PUBLIC velq_base
                      PRIVATE velq_platform_x11 velq_platform_keysyms PkgConfig::VELQ_X11_DESKTOP)
target_link_libraries(velq_platform INTERFACE velq_platform_desktop)
