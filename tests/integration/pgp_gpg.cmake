# OpenPGP interop with GnuPG as the real peer: each test process runs gpg in a GNUPGHOME of its
# own and stops that home's agent again.
tavimo_gtest(integration_pgp_gpg ${CMAKE_CURRENT_LIST_DIR}/pgp_gpg_test.cpp TIMEOUT 120)
