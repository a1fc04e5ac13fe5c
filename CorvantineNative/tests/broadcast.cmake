corvantine_test(broadcast_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BroadcastTests.cpp)
