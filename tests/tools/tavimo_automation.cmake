# The shell as the WebDriver journeys drive it (test-only): build/tavimo-automation.
if(TARGET tavimo_shell_desktop)
  add_executable(tavimo-automation ${CMAKE_CURRENT_LIST_DIR}/tavimo_automation.cpp)
  target_link_libraries(tavimo-automation PRIVATE tavimo_shell_desktop tavimo_tool_net)
  set_target_properties(tavimo-automation PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
