# Apertium backend: the stream format and mode reading on their own (unit), and the
# service against the real engine and package manager (integration).
corvantine_test(apertium_unit_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ApertiumFormatTests.cpp
  LIBS corvantine_apertium)
corvantine_test(apertium_tests LABEL integration TIMEOUT 180 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ApertiumServiceTests.cpp
  LIBS corvantine_apertium)
