# Tool runner figures: `run true` through the dispatcher against bash started directly, `read` of a
# 1 MB file and `list` of a folder of 10,000 entries.
add_executable(tools_bench tools/tools_bench.cpp)
target_link_libraries(tools_bench PRIVATE velq_tools)

# `list` of 200,000 entries: the walk and the answer's text beside a bare readdir + fstatat loop.
add_executable(list_bench tools/list_bench.cpp)
target_link_libraries(list_bench PRIVATE velq_tools)
