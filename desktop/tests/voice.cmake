# The voice module: rendering a line into WAV against the fake MiniMax service, and keys
# in the real Secret Service (gnome-keyring on a private session bus).
corvantine_gtest(desktop_voice_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VoiceRenderTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyringTests.cpp
  LIBS corvantine_desktop tavq_test_support)
target_compile_definitions(desktop_voice_tests PRIVATE CORVANTINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
