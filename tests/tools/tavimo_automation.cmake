# The shell as the WebDriver journeys drive it (test-only): build/tavimo-automation.
if(TARGET tavimo_shell_desktop)
  add_executable(tavimo-automation ${CMAKE_CURRENT_LIST_DIR}/tavimo_automation.cpp)
  target_link_libraries(tavimo-automation PRIVATE tavimo_shell_desktop tavimo_tool_net)
  set_target_properties(tavimo-automation PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# A file dragged from another program onto the window, for the journeys (test-only).
if(TAVIMO_BUILD_SHELL)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
  add_executable(drop-file ${CMAKE_CURRENT_LIST_DIR}/drop_file.c)
  target_link_libraries(drop-file PRIVATE PkgConfig::WEBKIT PkgConfig::XTST)
endif()
