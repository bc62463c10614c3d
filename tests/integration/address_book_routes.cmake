# The contact, calendar, agenda and event routes through the router, with feeds and the writable
# calendar service as HTTP(S) doubles on loopback.
tavimo_gtest(integration_address_book_routes ${CMAKE_CURRENT_LIST_DIR}/address_book_routes_test.cpp FIXTURES test_ca TIMEOUT 120)
