# wayland/gnome/: the GNOME Shell back ends and our Shell extension (extension/), built in.
include(${CMAKE_CURRENT_LIST_DIR}/../native_hiding/native_hiding.cmake)
pkg_check_modules(VELQ_GNOME_GIO REQUIRED IMPORTED_TARGET gio-2.0 gdk-pixbuf-2.0)
set(velq_gnome_extension_dir ${CMAKE_CURRENT_LIST_DIR}/extension)
set(velq_gnome_sources_cpp ${CMAKE_CURRENT_BINARY_DIR}/gnome_extension_sources.cpp)
add_custom_command(OUTPUT ${velq_gnome_sources_cpp}
  COMMAND ${CMAKE_COMMAND} -DDIR=${velq_gnome_extension_dir} -DOUT=${velq_gnome_sources_cpp}
    -P ${CMAKE_CURRENT_LIST_DIR}/embed_extension.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/embed_extension.cmake ${velq_gnome_extension_dir}/metadata.json
    ${velq_gnome_extension_dir}/body.js ${velq_gnome_extension_dir}/entry_imports.js
    ${velq_gnome_extension_dir}/entry_module.js
  VERBATIM)
add_library(velq_platform_wayland_gnome STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnome_backends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_replies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_shell_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_window_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_keyboard_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_window_hiding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnome_virtual_desktops.cpp
  ${velq_gnome_sources_cpp}
)
target_link_libraries(velq_platform_wayland_gnome PUBLIC velq_base
  PRIVATE velq_platform_x11_backends velq_platform_desktop velq_platform_screen
          velq_platform_keyboard_hook velq_platform_wayland_native_hiding PkgConfig::VELQ_GNOME_GIO)
target_link_libraries(velq_platform_session PRIVATE velq_platform_wayland_gnome)
# The packaged extension (the package installs the app as /usr/bin/velq-ziduviz, the one caller
# it lets in), in the entry form of the shell this package is built for.
execute_process(COMMAND gnome-shell --version OUTPUT_VARIABLE velq_gnome_version ERROR_QUIET)
string(REGEX MATCH "[0-9]+" velq_gnome_major "${velq_gnome_version}")
if(NOT velq_gnome_major)
  set(velq_gnome_major 43)
endif()
set(VELQ_GNOME_SHELL_MAJOR ${velq_gnome_major} CACHE STRING "GNOME Shell major version packaged for")
set(velq_gnome_packaged ${CMAKE_BINARY_DIR}/packaging/gnome-shell-extension)
file(READ ${velq_gnome_extension_dir}/metadata.json velq_gnome_metadata)
string(REPLACE "\"velq-callers\": []" "\"velq-callers\": [\"/usr/bin/velq-ziduviz\"]"
  velq_gnome_metadata "${velq_gnome_metadata}")
if(NOT velq_gnome_metadata MATCHES "/usr/bin/velq-ziduviz")
  message(FATAL_ERROR "extension/metadata.json has no empty \"velq-callers\" list to fill")
endif()
file(READ ${velq_gnome_extension_dir}/body.js velq_gnome_body)
if(VELQ_GNOME_SHELL_MAJOR GREATER_EQUAL 45)
  string(APPEND velq_gnome_body "\nexport {makeService};\n")
  set(velq_gnome_entry entry_module.js)
else()
  set(velq_gnome_entry entry_imports.js)
endif()
file(WRITE ${velq_gnome_packaged}/metadata.json "${velq_gnome_metadata}")
file(WRITE ${velq_gnome_packaged}/body.js "${velq_gnome_body}")
configure_file(${velq_gnome_extension_dir}/${velq_gnome_entry} ${velq_gnome_packaged}/extension.js
  COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${velq_gnome_extension_dir}/metadata.json ${velq_gnome_extension_dir}/body.js
  ${velq_gnome_extension_dir}/entry_imports.js ${velq_gnome_extension_dir}/entry_module.js)
install(FILES ${velq_gnome_packaged}/metadata.json ${velq_gnome_packaged}/body.js
  ${velq_gnome_packaged}/extension.js
  DESTINATION share/gnome-shell/extensions/ziduviz@velquor.com)
