# The message and attachment routes through route_api against Dovecot (IMAP, and POP3 through a
# real sync into the local store).
tavimo_gtest(integration_message_routes ${CMAKE_CURRENT_LIST_DIR}/message_routes_test.cpp
  FIXTURES test_ca dovecot dovecot_bare TIMEOUT 120)
