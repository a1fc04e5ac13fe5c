# System voices: the voice–language rule, the voice list and the espeak-ng catalogue
# (unit); the espeak-ng renderers against the real library and command line (integration).
corvantine_test(voices_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VoiceMatchingTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EspeakCatalogTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderStateTests.cpp
  LIBS corvantine_espeak)

pkg_check_modules(VOICES_TEST_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
corvantine_test(espeak_voices_tests LABEL integration TIMEOUT 120 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EspeakVoicesTests.cpp
  LIBS corvantine_espeak PkgConfig::VOICES_TEST_SNDFILE)
