# The headless driver of the router (test-only, never installed): build/tavimo-api.
add_library(tavimo_tool_net STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_net.cpp)
target_link_libraries(tavimo_tool_net PUBLIC tavimo_app)
add_executable(tavimo-api ${CMAKE_CURRENT_LIST_DIR}/tavimo_api.cpp)
target_link_libraries(tavimo-api PRIVATE tavimo_app tavimo_tool_net)
set_target_properties(tavimo-api PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME tavimo_api_driver COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavimo_api_test.py $<TARGET_FILE:tavimo-api>)
set_tests_properties(tavimo_api_driver PROPERTIES TIMEOUT 300)
