# CTest fixtures for the test peers. A test that needs one names it in FIXTURES.
set(TAVIMO_SERVERS ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME fixture_test_ca COMMAND bash ${TAVIMO_SERVERS}/test-ca.sh ${TAVIMO_TESTENV}/ca)
set_tests_properties(fixture_test_ca PROPERTIES FIXTURES_SETUP test_ca)

add_test(NAME fixture_dovecot_start COMMAND bash ${TAVIMO_SERVERS}/dovecot.sh start ${TAVIMO_TESTENV})
set_tests_properties(fixture_dovecot_start PROPERTIES FIXTURES_SETUP dovecot FIXTURES_REQUIRED test_ca)
add_test(NAME fixture_dovecot_stop COMMAND bash ${TAVIMO_SERVERS}/dovecot.sh stop ${TAVIMO_TESTENV})
set_tests_properties(fixture_dovecot_stop PROPERTIES FIXTURES_CLEANUP dovecot)
