# Event posting to the writable calendar service, against HTTP(S) doubles.
tavimo_gtest(integration_calendar_post ${CMAKE_CURRENT_LIST_DIR}/calendar_post_test.cpp FIXTURES test_ca TIMEOUT 60)
