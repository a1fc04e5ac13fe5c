# Cloud voices: configuration, credentials, the streaming sessions, WAV.
#
# tavq_test_support: loopback TLS WebSocket servers with certificates made at test time, a
# fake MiniMax service, a fake Model Studio (Fun-ASR realtime and Qwen-MT), an in-memory
# key store; also used by the desktop tests and the cloud benchmarks.
add_library(tavq_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/ws_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/minimax_fake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/dashscope_fake.cpp)
target_include_directories(tavq_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavq_test_support PUBLIC tavq_lib tavq_net_testing)
corvantine_warnings(tavq_test_support)

corvantine_gtest(tavq_cloud_unit_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConfigTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TtsRulesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextTests.cpp
  LIBS tavq_test_support)
target_compile_definitions(tavq_cloud_unit_tests PRIVATE CORVANTINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Loopback TLS servers that speak the MiniMax and Cartesia protocols; time limits are
# shortened to a few hundred milliseconds (the Cartesia retry delays are the real ones).
corvantine_gtest(tavq_streaming_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MiniMaxSessionTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CartesiaSessionTests.cpp
  LIBS tavq_test_support)

# The Model Studio fake as a program for end-to-end tests of the real desktop program
# (prints its port, CA file and CORVANTINE_TEST_HOSTS value as one JSON line).
add_executable(corvantine-fake-dashscope ${CMAKE_CURRENT_LIST_DIR}/support/fake_dashscope_main.cpp)
target_link_libraries(corvantine-fake-dashscope PRIVATE tavq_test_support)
corvantine_warnings(corvantine-fake-dashscope)
