# Sending benchmark: our client for bench/smtp.sh (not a bench_* program of its own).
add_executable(smtp_bench_client ${CMAKE_CURRENT_LIST_DIR}/smtp_bench_client.cpp)
target_link_libraries(smtp_bench_client PRIVATE tavimo_core)
set_target_properties(smtp_bench_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The send route's side: the request text through the dispatcher's job, as the page sends it.
add_executable(send_route_bench_client ${CMAKE_CURRENT_LIST_DIR}/send_route_bench_client.cpp)
target_link_libraries(send_route_bench_client PRIVATE tavimo_app)
set_target_properties(send_route_bench_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
