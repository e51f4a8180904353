# wayland/kde/: the KWin back ends.
add_library(velq_platform_wayland_kde STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kde_backends.cpp
)
target_link_libraries(velq_platform_wayland_kde PUBLIC velq_base PRIVATE velq_platform_x11_backends)
target_link_libraries(velq_platform_session PRIVATE velq_platform_wayland_kde)
