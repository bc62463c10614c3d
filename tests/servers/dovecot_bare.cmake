# A second Dovecot whose users have INBOX alone: for clients that must create role folders.
add_test(NAME fixture_dovecot_bare_start COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dovecot.sh start ${TAVIMO_TESTENV} bare)
set_tests_properties(fixture_dovecot_bare_start PROPERTIES FIXTURES_SETUP dovecot_bare FIXTURES_REQUIRED test_ca)
add_test(NAME fixture_dovecot_bare_stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dovecot.sh stop ${TAVIMO_TESTENV} bare)
set_tests_properties(fixture_dovecot_bare_stop PROPERTIES FIXTURES_CLEANUP dovecot_bare)
