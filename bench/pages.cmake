# Computer-link round trips (the link's own cost, `list`, `run true`) sent by the stand-in cloud,
# through the bar page and the bridge to the tool runner and back. Needs a display (the test
# desktop) and the stand-ins' node packages:  cmake --build <build> --target bench_pages
find_program(VELQ_NODE node)
if(VELQ_NODE)
  add_custom_target(bench_pages
    COMMAND ${VELQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/link_roundtrip.mjs $<TARGET_FILE:velq-ziduviz>
    DEPENDS velq-ziduviz
    USES_TERMINAL
    COMMENT "Computer-link round trips")
endif()

# The bar page's per-frame dictation work in node: the speech detector's `hear` and a session's
# `push` (needs the pages' `npm run build` or `npm test` to have built the detector):
#   cmake --build <build> --target bench_dictation
if(VELQ_NODE)
  add_custom_target(bench_dictation
    COMMAND ${VELQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/dictation.mjs
    USES_TERMINAL
    COMMENT "Speech detector and dictation session per 20 ms frame")
endif()
