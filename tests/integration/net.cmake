# The network layer against scripted loopback servers with the test CA.
tavimo_gtest(integration_net ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp FIXTURES test_ca TIMEOUT 60)
