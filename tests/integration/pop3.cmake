# The POP3 client over TLS: scripted servers for the faults, Dovecot as the real peer.
tavimo_gtest(integration_pop3_fake ${CMAKE_CURRENT_LIST_DIR}/pop3_fake_test.cpp FIXTURES test_ca TIMEOUT 60)
tavimo_gtest(integration_pop3_dovecot ${CMAKE_CURRENT_LIST_DIR}/pop3_dovecot_test.cpp FIXTURES dovecot TIMEOUT 120)
# SIGKILLs at random moments of syncs and vault saves (a few dozen, each bounded), then a clean run.
tavimo_gtest(integration_kill ${CMAKE_CURRENT_LIST_DIR}/kill_test.cpp FIXTURES dovecot TIMEOUT 240)
