# The identity keychain client against an HTTPS double of the service.
tavimo_gtest(integration_identity ${CMAKE_CURRENT_LIST_DIR}/identity_test.cpp FIXTURES test_ca TIMEOUT 60)
tavimo_gtest(integration_identity_routes ${CMAKE_CURRENT_LIST_DIR}/identity_routes_test.cpp FIXTURES test_ca TIMEOUT 120)
