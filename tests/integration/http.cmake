# The HTTP client, and the identity and event-posting clients on it, against HTTP(S) doubles on loopback.
tavimo_gtest(integration_http ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp FIXTURES test_ca TIMEOUT 60)
