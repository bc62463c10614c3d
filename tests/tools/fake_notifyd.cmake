# A stand-in desktop notification server for the shell's tests (test-only).
if(TAVIMO_BUILD_SHELL)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  add_executable(fake-notifyd ${CMAKE_CURRENT_LIST_DIR}/fake_notifyd.c)
  target_link_libraries(fake-notifyd PRIVATE PkgConfig::GIO)
endif()
