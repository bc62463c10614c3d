# The page test host: the embedded page and the bridge over HTTP on loopback (test-only).
if(TARGET tavimo_shell_core AND SOUP_FOUND)
  add_executable(tavimo-page-host ${CMAKE_CURRENT_LIST_DIR}/page_host.cpp)
  target_link_libraries(tavimo-page-host PRIVATE tavimo_shell_core tavimo_tool_net PkgConfig::SOUP)
endif()
