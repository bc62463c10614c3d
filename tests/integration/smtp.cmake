# Sending: the SMTP client against aiosmtpd and scripted servers on loopback.
tavimo_gtest(integration_smtp_send ${CMAKE_CURRENT_LIST_DIR}/smtp_send_test.cpp FIXTURES test_ca aiosmtpd TIMEOUT 60)
# send_mail end to end: aiosmtpd receives, Dovecot keeps the sent copy and drafts, GnuPG decrypts.
tavimo_gtest(integration_smtp_mail ${CMAKE_CURRENT_LIST_DIR}/smtp_mail_test.cpp FIXTURES test_ca aiosmtpd dovecot TIMEOUT 60)
# The sending, draft and POP3 sync routes through route_api against the same peers.
tavimo_gtest(integration_send_routes ${CMAKE_CURRENT_LIST_DIR}/send_routes_test.cpp FIXTURES test_ca aiosmtpd dovecot TIMEOUT 120)
