# The cloud speech callbacks the native library calls (recognition and translation with
# Model Studio) against the loopback fake service, through the real clients.
corvantine_gtest(desktop_cloud_speech_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cloud_speech_tests.cpp
  LIBS corvantine_desktop tavq_test_support)
