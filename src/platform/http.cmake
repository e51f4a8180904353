# velq_platform_http: the HTTP client (libcurl), with libsodium and libarchive for the packages
# that the update task downloads and checks (imported GLOBAL so velq_update can link them).
pkg_check_modules(VELQ_HTTP_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(VELQ_HTTP_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(VELQ_HTTP_ARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)

add_library(velq_platform_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/posix/posix_http_client.cpp
)
target_link_libraries(velq_platform_http PUBLIC velq_base PRIVATE PkgConfig::VELQ_HTTP_CURL)
target_link_libraries(velq_platform INTERFACE velq_platform_http)
