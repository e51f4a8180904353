# pulse/: microphones and input streams (libpulse, threaded main loops).
pkg_check_modules(VELQ_PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)

add_library(velq_platform_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/pulse_audio.cpp
)
target_link_libraries(velq_platform_audio PUBLIC velq_base PRIVATE PkgConfig::VELQ_PULSE)
target_link_libraries(velq_platform INTERFACE velq_platform_audio)
