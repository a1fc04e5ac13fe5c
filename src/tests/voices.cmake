# The MiniMax voice-list, upload and clone rules, and the clone records.
corvantine_gtest(tavq_voices_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/voices/VoiceRulesTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voices/CloneStoreTests.cpp
  LIBS tavq_lib)
