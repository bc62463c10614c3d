# Hostile received mail through the headless driver against Dovecot: each opens, each POP3 sync
# stores it and its neighbours; the driver's first list of a raw 8-bit Subject.
tavimo_gtest(integration_hostile_mail ${CMAKE_CURRENT_LIST_DIR}/hostile_mail_test.cpp
  FIXTURES test_ca dovecot TIMEOUT 240)
add_dependencies(integration_hostile_mail tavimo-api)
