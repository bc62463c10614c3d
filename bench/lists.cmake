# The list routes: a POP3 inbox of 10,000 stored messages against reading its index (bench_lists_pop3,
# started by bench/run); IMAP lists through tavimo-api against imaplib (bench/lists.sh).
add_executable(bench_lists_pop3 ${CMAKE_CURRENT_LIST_DIR}/lists_pop3_bench.cpp)
target_link_libraries(bench_lists_pop3 PRIVATE tavimo_app)
set_target_properties(bench_lists_pop3 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
