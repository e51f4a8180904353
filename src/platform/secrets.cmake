# Data protection of the current user: libsodium secretbox with its key in the Secret Service
# (libsecret) or a key file.
pkg_check_modules(VELQ_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VELQ_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(velq_platform_secrets STATIC
  posix/posix_secret_store.cpp
)
target_link_libraries(velq_platform_secrets
  PUBLIC velq_base
  PRIVATE PkgConfig::VELQ_SODIUM PkgConfig::VELQ_LIBSECRET)
target_link_libraries(velq_platform INTERFACE velq_platform_secrets)
