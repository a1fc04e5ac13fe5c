# Cloud recognition and translation (Alibaba Cloud Model Studio): the Fun-ASR event
# parser, the language table and the Qwen-MT request and answer rules as unit tests; the
# Fun-ASR session and the Qwen-MT client through the real WebSocket and HTTP clients
# against the loopback fake, with limits shortened to fractions of a second.
corvantine_gtest(tavq_cloud_speech_unit_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CloudSpeechRulesTests.cpp
  LIBS tavq_test_support)

corvantine_gtest(tavq_cloud_speech_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FunAsrSessionTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QwenMtClientTests.cpp
  LIBS tavq_test_support)
