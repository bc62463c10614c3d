# Identity login benchmark: our program for bench/identity.sh (not a bench_* program of its own).
add_executable(identity_bench_client ${CMAKE_CURRENT_LIST_DIR}/identity_bench_client.cpp)
target_link_libraries(identity_bench_client PRIVATE tavimo_tool_net)
set_target_properties(identity_bench_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
