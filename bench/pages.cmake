# Computer-link round trip: a `run` of `true` sent by the stand-in cloud over the WebSocket,
# through the bar page and the bridge to the tool runner and back. Needs a display (the test
# desktop) and the stand-ins' node packages:  cmake --build <build> --target bench_pages
find_program(VELQ_NODE node)
if(VELQ_NODE)
  add_custom_target(bench_pages
    COMMAND ${VELQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/link_roundtrip.mjs $<TARGET_FILE:velq-ziduviz>
    DEPENDS velq-ziduviz
    USES_TERMINAL
    COMMENT "Computer-link round trip of run true")
endif()
