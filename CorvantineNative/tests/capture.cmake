corvantine_test(capture_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CaptureTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MicrophoneStandbyTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecognitionQueueTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtteranceSegmenterTests.cpp)
corvantine_test(peer_listening_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PeerListeningTests.cpp)
