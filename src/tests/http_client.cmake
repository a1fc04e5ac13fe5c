# The HTTP client against loopback servers (plain and TLS with a CA made at test time).
# The loopback server and the test PKI are shared with the desktop's network tests.
add_library(tavq_net_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/loopback_http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/test_pki.cpp)
target_include_directories(tavq_net_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(tavq_net_testing PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
corvantine_warnings(tavq_net_testing)

corvantine_gtest(tavq_http_client_tests LABEL integration TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HttpClientTests.cpp
  LIBS tavq_lib tavq_net_testing)
