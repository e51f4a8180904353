# wayland/gnome/: the GNOME Shell back ends.
add_library(velq_platform_wayland_gnome STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnome_backends.cpp
)
target_link_libraries(velq_platform_wayland_gnome PUBLIC velq_base PRIVATE velq_platform_x11_backends)
target_link_libraries(velq_platform_session PRIVATE velq_platform_wayland_gnome)
