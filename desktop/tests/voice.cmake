# The voice module: rendering a line into WAV against the fake MiniMax service, and keys
# in the real Secret Service (gnome-keyring on a private session bus).
corvantine_gtest(desktop_voice_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VoiceRenderTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyringTests.cpp
  LIBS corvantine_desktop tavq_test_support)
target_compile_definitions(desktop_voice_tests PRIVATE CORVANTINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The voice catalogue, the recording checks, the consent and the clone command's local
# flow and guards (two threads, two processes).
corvantine_gtest(desktop_voice_catalogue_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceCatalogTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceSampleTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceCloneTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceCommandsTests.cpp
  LIBS corvantine_desktop)
target_include_directories(desktop_voice_catalogue_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voice)

# The commands against a loopback HTTPS stand-in for MiniMax. Needs the HTTP client, the
# MiniMax host table and the shared loopback server of the network tests.
if(TARGET tavq_net_testing AND EXISTS ${PROJECT_SOURCE_DIR}/src/adapters/tts/minimax_service.h)
  corvantine_gtest(desktop_voice_network_tests LABEL integration TIMEOUT 60 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/voice/VoiceNetworkTests.cpp
    LIBS corvantine_desktop tavq_net_testing)
  target_include_directories(desktop_voice_network_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/voice)
endif()
