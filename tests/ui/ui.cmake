# The page's tests under node's own runner: its pure functions from ui/app.js, and the unlock
# screen in headless Chromium against the real router (through tavimo-page-host).
if(TARGET tavimo-page-host)
  set(_ui ${CMAKE_CURRENT_LIST_DIR})
  set(_ui_env "TAVIMO_PAGE_HOST=$<TARGET_FILE:tavimo-page-host>" "TZ=Europe/Zurich" "LANG=C.UTF-8")
  add_test(NAME ui_page_functions COMMAND node --test ${_ui}/app_functions.test.mjs WORKING_DIRECTORY ${_ui})
  add_test(NAME ui_unlock_screen COMMAND node --test ${_ui}/unlock_screen.test.mjs WORKING_DIRECTORY ${_ui})
  set_tests_properties(ui_page_functions PROPERTIES ENVIRONMENT "${_ui_env}" TIMEOUT 60)
  set_tests_properties(ui_unlock_screen PROPERTIES ENVIRONMENT "${_ui_env}" TIMEOUT 120)
endif()
