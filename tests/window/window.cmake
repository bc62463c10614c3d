# Journeys in the real window: WebKitWebDriver drives build/tavimo-automation under Xvfb, with a
# session bus and the fake notification server; one CTest case per tests/window/journey_*.py.
# A journey that needs test peers names their fixtures in a line of its own near the top:
#   # fixtures: test_ca dovecot aiosmtpd
if(TARGET tavimo-automation AND TARGET fake-notifyd AND TARGET drop-file)
  set(_window ${CMAKE_CURRENT_LIST_DIR})
  file(GLOB _journeys CONFIGURE_DEPENDS ${_window}/journey_*.py)
  foreach(j IN LISTS _journeys)
    get_filename_component(stem ${j} NAME_WE)
    string(REPLACE "journey_" "window_journey_" name ${stem})
    add_test(NAME ${name}
      COMMAND ${_window}/run.sh $<TARGET_FILE:fake-notifyd> ${PROJECT_SOURCE_DIR}/tests/tools/with_notifyd.sh ${j}
      WORKING_DIRECTORY ${_window})
    set_tests_properties(${name} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 ENVIRONMENT
      "TAVIMO_AUTOMATION=$<TARGET_FILE:tavimo-automation>;TAVIMO_DROP_FILE=$<TARGET_FILE:drop-file>;TAVIMO_SHOTS=${CMAKE_BINARY_DIR}/window;TAVIMO_TESTENV=${TAVIMO_TESTENV};TZ=Europe/Zurich;LANG=C.UTF-8")
    file(STRINGS ${j} _fixture_line REGEX "^# fixtures: " LIMIT_COUNT 1)
    if(_fixture_line)
      string(REPLACE "# fixtures: " "" _fixtures "${_fixture_line}")
      string(STRIP "${_fixtures}" _fixtures)
      string(REPLACE " " ";" _fixtures "${_fixtures}")
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${_fixtures}")
    endif()
  endforeach()
endif()
