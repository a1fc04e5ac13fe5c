corvantine_test(records_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RecordsTests.cpp)
corvantine_test(bridge_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BridgeTests.cpp)
corvantine_test(entry_point_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EntryPointTests.cpp
  LIBS CorvantineNative)
