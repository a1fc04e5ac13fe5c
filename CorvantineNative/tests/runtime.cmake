corvantine_test(runtime_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TaskTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UuidTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextTests.cpp)
corvantine_test(glib_loop_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GLibMainLoopTests.cpp)
