# The client side of bench/imap.sh: our IMAP operations against the Dovecot the script starts.
# Not named bench_*: bench/run starts those by themselves, this one needs the script's server.
add_executable(imap_bench_client ${CMAKE_CURRENT_LIST_DIR}/imap_bench_client.cpp)
target_link_libraries(imap_bench_client PRIVATE tavimo_app)
set_target_properties(imap_bench_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
