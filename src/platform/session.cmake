# The back ends for this session: x11/ for an X11 one, wayland/<family>/ for each compositor family.
add_library(velq_platform_x11_backends STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x11_backends.cpp
)
target_link_libraries(velq_platform_x11_backends PUBLIC velq_base
  PRIVATE velq_platform_desktop velq_platform_screen velq_platform_virtual_desktops
          velq_platform_background velq_platform_keyboard_hook)

add_library(velq_platform_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_backends.cpp
)
target_link_libraries(velq_platform_session PUBLIC velq_base PRIVATE velq_platform_x11_backends)
include(${CMAKE_CURRENT_LIST_DIR}/wayland/gnome/gnome.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wayland/kde/kde.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wayland/wlroots/wlroots.cmake)
target_link_libraries(velq_platform INTERFACE velq_platform_session)
