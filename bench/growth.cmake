# Every reader of outside input on hostile families at 1× and 4× the size: the growth of its worst.
add_executable(bench_growth ${CMAKE_CURRENT_LIST_DIR}/growth_bench.cpp)
target_link_libraries(bench_growth PRIVATE tavimo_app)
set_target_properties(bench_growth PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
