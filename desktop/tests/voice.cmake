# The voice catalogue, the recording checks, the consent and the clone command's local
# flow and guards (two threads, two processes).
corvantine_gtest(desktop_voice_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceCatalogTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceSampleTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceCloneTests.cpp
  LIBS corvantine_desktop)
target_include_directories(desktop_voice_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voice)
