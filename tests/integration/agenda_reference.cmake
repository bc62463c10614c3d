# The agenda against an independent implementation (Debian's python3-recurring-ical-events).
tavimo_gtest(integration_agenda_reference ${CMAKE_CURRENT_LIST_DIR}/agenda_reference_test.cpp TIMEOUT 120)
