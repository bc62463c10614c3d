add_executable(bench_vault ${CMAKE_CURRENT_LIST_DIR}/vault_bench.cpp)
target_link_libraries(bench_vault PRIVATE tavimo_app)
set_target_properties(bench_vault PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
