# wayland/protocols/: the protocol files no Debian package ships, written by us with the
# compositors' interface names; wayland-scanner makes their C at build time.
include_guard(GLOBAL)
pkg_check_modules(VELQ_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
find_program(VELQ_WAYLAND_SCANNER wayland-scanner REQUIRED)

# Adds the client header and code of protocols/NAME.xml to TARGET (and its folder to the
# target's include path).
function(velq_wayland_protocol target name)
  set(xml ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.xml)
  set(out ${CMAKE_BINARY_DIR}/wayland-protocols)
  add_custom_command(
    OUTPUT ${out}/${name}-client.h ${out}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${VELQ_WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client.h
    COMMAND ${VELQ_WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${name}-client.h ${out}/${name}-protocol.c)
  target_include_directories(${target} PRIVATE ${out})
endfunction()
