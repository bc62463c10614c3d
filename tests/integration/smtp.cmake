# Sending: the SMTP client against aiosmtpd and scripted servers on loopback.
tavimo_gtest(integration_smtp_send ${CMAKE_CURRENT_LIST_DIR}/smtp_send_test.cpp FIXTURES test_ca aiosmtpd TIMEOUT 60)
