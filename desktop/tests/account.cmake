# Account sign-in: the callback parser, PKCE, the pages, addresses and records (unit); the
# account client and browser sign-in against a loopback fake account service and a
# scripted browser (integration).
corvantine_gtest(desktop_account_unit_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccountUnitTests.cpp
  LIBS corvantine_desktop)

corvantine_gtest(desktop_account_tests LABEL integration TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AccountClientTests.cpp
  LIBS corvantine_desktop tavq_net_testing)
