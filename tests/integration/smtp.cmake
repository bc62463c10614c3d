# Sending: the SMTP client against aiosmtpd and scripted servers on loopback.
tavimo_gtest(integration_smtp_send ${CMAKE_CURRENT_LIST_DIR}/smtp_send_test.cpp FIXTURES test_ca aiosmtpd TIMEOUT 60)
# send_mail end to end: aiosmtpd receives, Dovecot keeps the sent copy and drafts, GnuPG decrypts.
tavimo_gtest(integration_smtp_mail ${CMAKE_CURRENT_LIST_DIR}/smtp_mail_test.cpp FIXTURES test_ca aiosmtpd dovecot TIMEOUT 60)
