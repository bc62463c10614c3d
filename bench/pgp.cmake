# OpenPGP against GnuPG doing the same work: key generation, and encryption plus decryption of 1 MB.
add_executable(bench_pgp ${CMAKE_CURRENT_LIST_DIR}/pgp_bench.cpp)
target_link_libraries(bench_pgp PRIVATE tavimo_core)
set_target_properties(bench_pgp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
