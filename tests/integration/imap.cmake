# IMAP against a real Dovecot on loopback, and the faults only a scripted server produces.
tavimo_gtest(integration_imap_dovecot ${CMAKE_CURRENT_LIST_DIR}/imap_dovecot_test.cpp
  FIXTURES test_ca dovecot dovecot_bare dovecot_nsprefix TIMEOUT 60)
tavimo_gtest(integration_imap_faults ${CMAKE_CURRENT_LIST_DIR}/imap_faults_test.cpp FIXTURES test_ca TIMEOUT 60)
# The folder, list, unified, search and new-mail routes against Dovecot, POP3 from a synced store.
tavimo_gtest(integration_mail_lists_dovecot ${CMAKE_CURRENT_LIST_DIR}/mail_lists_dovecot_test.cpp
  FIXTURES test_ca dovecot TIMEOUT 120)
