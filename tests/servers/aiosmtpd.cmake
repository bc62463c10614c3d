# The recording SMTP server (aiosmtpd) for sending tests: fixture `aiosmtpd`.
add_test(NAME fixture_aiosmtpd_start COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/aiosmtpd.sh start ${TAVIMO_TESTENV})
set_tests_properties(fixture_aiosmtpd_start PROPERTIES FIXTURES_SETUP aiosmtpd FIXTURES_REQUIRED test_ca)
add_test(NAME fixture_aiosmtpd_stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/aiosmtpd.sh stop ${TAVIMO_TESTENV})
set_tests_properties(fixture_aiosmtpd_stop PROPERTIES FIXTURES_CLEANUP aiosmtpd)
