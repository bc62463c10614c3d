# Rendering a 5 MB message against GMime's parse of the same bytes (and gumbo's parse of its HTML),
# and its peak memory.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_link_libraries(bench_render PRIVATE tavimo_core PkgConfig::GUMBO)
set_target_properties(bench_render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# One picture named by cid: 5,000 times against once.
add_executable(bench_render_cid ${CMAKE_CURRENT_LIST_DIR}/render_cid_bench.cpp)
target_link_libraries(bench_render_cid PRIVATE tavimo_core)
set_target_properties(bench_render_cid PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
