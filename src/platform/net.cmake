# posix/: the loopback exchange with local servers and the loopback listener (plain TCP).
add_library(velq_platform_net STATIC ${CMAKE_CURRENT_LIST_DIR}/posix/posix_loopback_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/posix_loopback_listener.cpp)
target_link_libraries(velq_platform_net PUBLIC velq_base)
target_link_libraries(velq_platform INTERFACE velq_platform_net)
