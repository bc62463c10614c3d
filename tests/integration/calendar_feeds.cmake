# iCal feeds and the agenda against HTTP(S) doubles on loopback.
tavimo_gtest(integration_calendar_feeds ${CMAKE_CURRENT_LIST_DIR}/calendar_feeds_test.cpp FIXTURES test_ca TIMEOUT 60)
