# Tool runner figures: `run true` through the dispatcher against bash started directly, `read` of a
# 1 MB file and `list` of a folder of 10,000 entries.
add_executable(tools_bench tools/tools_bench.cpp)
target_link_libraries(tools_bench PRIVATE velq_tools)
