# The account test route against the real Dovecot (IMAP and POP3 over implicit TLS).
tavimo_gtest(integration_accounts_route ${CMAKE_CURRENT_LIST_DIR}/accounts_route_test.cpp FIXTURES test_ca dovecot
             TIMEOUT 120)
