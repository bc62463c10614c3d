# Tests of the desktop shell layer: its toolkit-free core, libnotify against a fake notification
# server on a private session bus, and the real window under Xvfb.
if(TARGET tavimo_shell_core)
  tavimo_gtest(shell_core_test
    ${CMAKE_CURRENT_LIST_DIR}/shell/assets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/bridge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/work_under_way_test.cpp
    LIBS tavimo_shell_core TIMEOUT 60)
endif()

if(TARGET tavimo_shell_desktop)  # fake-notifyd comes from tests/tools (read after this file)
  add_executable(shell_notifier_test ${CMAKE_CURRENT_LIST_DIR}/shell/notifier_test.cpp)
  target_link_libraries(shell_notifier_test PRIVATE tavimo_test_support tavimo_shell_desktop GTest::gtest_main)
  set(_with_notifyd ${PROJECT_SOURCE_DIR}/tests/tools/with_notifyd.sh)
  add_test(NAME shell_notifier_with_server
    COMMAND dbus-run-session -- ${_with_notifyd} $<TARGET_FILE:fake-notifyd>
            ${CMAKE_CURRENT_BINARY_DIR}/shell_notifier.log
            $<TARGET_FILE:shell_notifier_test> --gtest_filter=DesktopNotifier.SendsTitle*)
  add_test(NAME shell_notifier_without_server
    COMMAND dbus-run-session -- $<TARGET_FILE:shell_notifier_test> --gtest_filter=DesktopNotifier.WithoutAServer*)
  set_tests_properties(shell_notifier_with_server shell_notifier_without_server PROPERTIES TIMEOUT 60)
endif()

if(TARGET tavimo)
  add_test(NAME shell_window_smoke
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/window_smoke.sh $<TARGET_FILE:tavimo> $<TARGET_FILE:fake-notifyd>
            ${PROJECT_SOURCE_DIR}/tests/tools/with_notifyd.sh ${CMAKE_BINARY_DIR}/smoke)
  set_tests_properties(shell_window_smoke PROPERTIES TIMEOUT 90)
endif()

# The configure-time checks of src/app-config.json.
add_test(NAME shell_app_config_checks
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/app_config_test
          -P ${CMAKE_CURRENT_LIST_DIR}/shell/app_config_test.cmake)
set_tests_properties(shell_app_config_checks PROPERTIES TIMEOUT 60)

# Every character of the page has a glyph in an installed font (the program's font packages).
add_test(NAME shell_page_fonts
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/shell/page_fonts.py
          ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/app.js)
set_tests_properties(shell_page_fonts PROPERTIES TIMEOUT 60)
