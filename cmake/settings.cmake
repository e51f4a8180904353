# Build settings: values the product names in its messages and connects to. Tests override them.
set(VELQ_PRODUCT_NAME "Velquor Ziduviz" CACHE STRING "Product name")
set(VELQ_PRODUCT_WEBSITE "velquor.com" CACHE STRING "Product website named in update sentences")
set(VELQ_GIT_WEBSITE "git-scm.com" CACHE STRING "Git for Windows website named in the Git Bash message")
set(VELQ_CLOUD_ORIGIN "https://velquor.com" CACHE STRING "Built-in cloud origin")
set(VELQ_WEB_SEARCH_ORIGIN "https://www.google.com" CACHE STRING
    "Web-search origin of the site lookup (a host with the www. label)")
set(VELQ_UPDATE_ENDPOINT "https://velquor.com/ziduviz/latest.json" CACHE STRING "Update manifest URL")
# The release signing key's public half: base64 of the two-line minisign public key file (or the key
# line alone). The release build sets it; empty means no key, and every update check is dropped.
set(VELQ_UPDATE_PUBKEY "" CACHE STRING "minisign public key of releases")

# The private Node.js of the browser driver: the download site and the published SHA-256 of the
# pinned release's linux-x64 .tar.gz. The release build sets the digest; empty means no download.
set(VELQ_NODE_SITE "https://nodejs.org" CACHE STRING "Node.js download site")
set(VELQ_NODE_SHA256 "" CACHE STRING "SHA-256 of the pinned Node.js archive (lowercase hex)")

# The package: its name (also the executable's and the windows' program name), the description
# shown by the package manager and the menu, and the class the windows carry in WM_CLASS.
set(VELQ_IDENTIFIER "com.velquor.dictation")
set(VELQ_PACKAGE_NAME "velq-ziduviz")
set(VELQ_PACKAGE_DESCRIPTION "Velquor Ziduviz: your Velquor teammates on this PC, working in the folder you pick, with dictation in any app.")
set(VELQ_PACKAGE_SYNOPSIS "Velquor teammates at work on this PC, with dictation in any app")
set(VELQ_PACKAGE_MAINTAINER "velquor <support@velquor.com>" CACHE STRING "Maintainer of the .deb")
string(SUBSTRING "${VELQ_PACKAGE_NAME}" 0 1 velq_first)
string(SUBSTRING "${VELQ_PACKAGE_NAME}" 1 -1 velq_rest)
string(TOUPPER "${velq_first}" velq_first)
set(VELQ_WINDOW_CLASS "${velq_first}${velq_rest}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
