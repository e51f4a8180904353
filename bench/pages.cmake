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

# Large calls over the computer link against their floors (plain copy, JSON parse, the
# WebSocket's own transfer) with the application's PSS, `list` of 200,000 entries, and a trivial
# call's and the tray menu's answer time with 200 calls in flight. Needs a display with a tray
# host (the test desktop):  cmake --build <build> --target bench_link_large
if(VELQ_NODE)
  add_custom_target(bench_link_large
    COMMAND ${VELQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/link_large.mjs $<TARGET_FILE:velq-ziduviz>
    DEPENDS velq-ziduviz
    USES_TERMINAL
    COMMENT "Large calls over the computer link")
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

# Key release to the transcript in a GTK text window (test desktop with its PulseAudio microphone
# and espeak-ng):  cmake --build <build> --target bench_dictation_release
if(VELQ_NODE)
  add_custom_target(bench_dictation_release
    COMMAND ${VELQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/pages/dictation_release.mjs
            $<TARGET_FILE:velq-ziduviz> $<TARGET_FILE:velq_text_window>
    DEPENDS velq-ziduviz velq_text_window
    USES_TERMINAL
    COMMENT "Key release to the transcript in the window")
endif()
