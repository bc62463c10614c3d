# The tools of bench/window.sh: the start-up and memory probe and the minimal WebKitGTK window
# (bench-only; not named bench_*, the script runs them).
if(TAVIMO_BUILD_SHELL)
  pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(window-probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.c)
  target_link_libraries(window-probe PRIVATE PkgConfig::BENCH_X11)
  add_executable(bare-webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.c)
  target_link_libraries(bare-webview PRIVATE PkgConfig::WEBKIT)
  set_target_properties(window-probe bare-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
