add_executable(bench_calendar ${CMAKE_CURRENT_LIST_DIR}/calendar_bench.cpp)
target_link_libraries(bench_calendar PRIVATE tavimo_core)
set_target_properties(bench_calendar PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# Through the router over loopback feeds (the HTTP double), against python3-recurring-ical-events.
add_executable(bench_agenda_router ${CMAKE_CURRENT_LIST_DIR}/agenda_router_bench.cpp)
target_link_libraries(bench_agenda_router PRIVATE tavimo_test_support)
set_target_properties(bench_agenda_router PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# Hostile and heavy feeds through the router: rows, answer size and peak memory per request.
add_executable(bench_agenda_bounds ${CMAKE_CURRENT_LIST_DIR}/agenda_bounds_bench.cpp)
target_link_libraries(bench_agenda_bounds PRIVATE tavimo_test_support)
set_target_properties(bench_agenda_bounds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
