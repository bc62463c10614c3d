# The page's tests under node's own runner: its pure functions from ui/app.js, and journeys in
# headless Chromium against the real router (through tavimo-page-host), one CTest case per file.
if(TARGET tavimo-page-host)
  set(_ui ${CMAKE_CURRENT_LIST_DIR})
  set(_ui_env "TAVIMO_PAGE_HOST=$<TARGET_FILE:tavimo-page-host>" "TZ=Europe/Zurich" "LANG=C.UTF-8")
  file(GLOB _ui_tests CONFIGURE_DEPENDS ${_ui}/*.test.mjs)
  foreach(t IN LISTS _ui_tests)
    get_filename_component(stem ${t} NAME_WE)
    add_test(NAME ui_${stem} COMMAND node --test ${t} WORKING_DIRECTORY ${_ui})
    set_tests_properties(ui_${stem} PROPERTIES ENVIRONMENT "${_ui_env}" TIMEOUT 90)
  endforeach()
endif()
