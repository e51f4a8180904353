# The framework's figures: bridge round trip, audio channel CPU, PSS with the eight windows,
# start-up to the first page. Needs a display (the test desktop):
#   velq-framework-bench         (prints the figures and their goals)
add_executable(velq-framework-bench ${CMAKE_CURRENT_LIST_DIR}/framework/framework_bench.cpp)
target_link_libraries(velq-framework-bench PRIVATE velq_embedded velq_framework Threads::Threads)
