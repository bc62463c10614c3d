# A Dovecot whose personal folders sit below INBOX ("INBOX." prefix, "." delimiter), no role folders.
add_test(NAME fixture_dovecot_nsprefix_start
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dovecot.sh start ${TAVIMO_TESTENV} nsprefix)
set_tests_properties(fixture_dovecot_nsprefix_start PROPERTIES FIXTURES_SETUP dovecot_nsprefix FIXTURES_REQUIRED test_ca)
add_test(NAME fixture_dovecot_nsprefix_stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dovecot.sh stop ${TAVIMO_TESTENV} nsprefix)
set_tests_properties(fixture_dovecot_nsprefix_stop PROPERTIES FIXTURES_CLEANUP dovecot_nsprefix)
