add_executable(bench_calendar ${CMAKE_CURRENT_LIST_DIR}/calendar_bench.cpp)
target_link_libraries(bench_calendar PRIVATE tavimo_core)
set_target_properties(bench_calendar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
