# The account routes through the headless driver: bad input as one table, and saves killed with
# SIGKILL over and over, the vault reopened after each kill.
add_test(NAME tavimo_api_accounts
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavimo_api_accounts_test.py $<TARGET_FILE:tavimo-api>)
set_tests_properties(tavimo_api_accounts PROPERTIES TIMEOUT 120)
