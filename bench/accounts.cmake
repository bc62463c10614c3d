# Saving an account through the router: against one Argon2id derivation (a save reuses the
# vault's key), and with key generation against gpg making the same key kind.
add_executable(bench_accounts ${CMAKE_CURRENT_LIST_DIR}/accounts_bench.cpp)
target_link_libraries(bench_accounts PRIVATE tavimo_app)
set_target_properties(bench_accounts PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
