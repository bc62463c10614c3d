add_executable(bench_pop3_sync ${CMAKE_CURRENT_LIST_DIR}/pop3_sync_bench.cpp)
target_link_libraries(bench_pop3_sync PRIVATE tavimo_core)
target_compile_definitions(bench_pop3_sync PRIVATE TAVIMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
set_target_properties(bench_pop3_sync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
