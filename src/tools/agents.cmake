# The agent tools: screenshot, PowerShell hosts, background coding-agent runs and status.
# Included by this folder's CMakeLists.txt, which builds them into velq_tools.
list(APPEND VELQ_TOOLS_EXTRA_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/agents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/claude_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coding_agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/powershell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_scale.cpp
)
list(APPEND VELQ_TOOLS_EXTRA_LIBS velq_platform)
