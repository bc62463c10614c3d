# The page's tests under node's own runner: its pure functions from ui/app.js, and journeys in
# headless Chromium against the real router (through tavimo-page-host), one CTest case per file.
# A journey that needs test peers names their fixtures in a line of its own near the top:
#   // fixtures: test_ca dovecot aiosmtpd
if(TARGET tavimo-page-host)
  set(_ui ${CMAKE_CURRENT_LIST_DIR})
  set(_ui_env "TAVIMO_PAGE_HOST=$<TARGET_FILE:tavimo-page-host>" "TZ=Europe/Zurich" "LANG=C.UTF-8"
              "TAVIMO_TESTENV=${TAVIMO_TESTENV}")
  file(GLOB _ui_tests CONFIGURE_DEPENDS ${_ui}/*.test.mjs)
  foreach(t IN LISTS _ui_tests)
    get_filename_component(stem ${t} NAME_WE)
    add_test(NAME ui_${stem} COMMAND node --test ${t} WORKING_DIRECTORY ${_ui})
    set_tests_properties(ui_${stem} PROPERTIES ENVIRONMENT "${_ui_env}" TIMEOUT 180)
    file(STRINGS ${t} _fixture_line REGEX "^// fixtures: " LIMIT_COUNT 1)
    if(_fixture_line)
      string(REPLACE "// fixtures: " "" _fixtures "${_fixture_line}")
      string(STRIP "${_fixtures}" _fixtures)
      string(REPLACE " " ";" _fixtures "${_fixtures}")
      set_tests_properties(ui_${stem} PROPERTIES FIXTURES_REQUIRED "${_fixtures}")
    endif()
  endforeach()
endif()
