# IMAP against a real Dovecot on loopback, and the faults only a scripted server produces.
tavimo_gtest(integration_imap_dovecot ${CMAKE_CURRENT_LIST_DIR}/imap_dovecot_test.cpp
  FIXTURES test_ca dovecot dovecot_bare dovecot_nsprefix TIMEOUT 60)
tavimo_gtest(integration_imap_faults ${CMAKE_CURRENT_LIST_DIR}/imap_faults_test.cpp FIXTURES test_ca TIMEOUT 60)
