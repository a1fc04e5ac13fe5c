corvantine_test(sleep_watch_tests LABEL integration SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SleepWatchTests.cpp
  LIBS corvantine_logind)
