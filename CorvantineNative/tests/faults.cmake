# Faults of the sound system while the studio listens (a microphone unplugged, the sound
# server killed), on the real platform; each test starts a sound server of its own.
corvantine_test(e2e_fault_tests LABEL e2e TIMEOUT 90 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DeviceFaultTests.cpp
  LIBS corvantine_e2e_testing)
