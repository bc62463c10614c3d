# One fuzz target per reader of outside input, each in tests/fuzz/<name>_fuzz.cpp with its corpus in
# tests/fuzz/corpus-<name>/ (and <name>.dict where the format has keywords).
# With TAVIMO_FUZZ (clang; tests/fuzz/run-all.sh) every target is a libFuzzer binary fuzz_<name>;
# in the regular build each is linked with a replay driver and its corpus is one CTest case.
set(TAVIMO_FUZZ_TARGETS json records base64 request ical rrule pop3 smtp address pop3_index imap render)
foreach(t IN LISTS TAVIMO_FUZZ_TARGETS)
  set(src ${CMAKE_CURRENT_LIST_DIR}/${t}_fuzz.cpp)
  if(TAVIMO_FUZZ)
    add_executable(fuzz_${t} ${src})
    target_link_libraries(fuzz_${t} PRIVATE tavimo_app)
    target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_replay_${t} ${src} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_replay_${t} PRIVATE tavimo_app)
    add_test(NAME fuzz_corpus_${t} COMMAND fuzz_replay_${t} ${CMAKE_CURRENT_LIST_DIR}/corpus-${t})
    set_tests_properties(fuzz_corpus_${t} PROPERTIES TIMEOUT 120)
  endif()
endforeach()
