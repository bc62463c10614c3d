# Opening plain-text mails of 5 and 20 MB from a POP3 account's local store through the router,
# against reading the stored message (bench_message_open_text, started by bench/run); the IMAP
# openings of the same kind of mail are in bench/imap.sh.
add_executable(bench_message_open_text ${CMAKE_CURRENT_LIST_DIR}/message_open_text_bench.cpp)
target_link_libraries(bench_message_open_text PRIVATE tavimo_app)
set_target_properties(bench_message_open_text PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
