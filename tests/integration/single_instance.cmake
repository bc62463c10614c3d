# One program per session (a second start shows the first window) and one process per data folder,
# with the real program and the headless driver.
if(TARGET tavimo)  # tavimo-api comes from tests/tools (read after this file)
  add_test(NAME shell_single_instance
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/single_instance.sh $<TARGET_FILE:tavimo> $<TARGET_FILE:tavimo-api>)
  set_tests_properties(shell_single_instance PROPERTIES TIMEOUT 120)
endif()
