# The global mute key of the bridge against a fake shortcut facility.
corvantine_test(mute_shortcut_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/MuteShortcutTests.cpp)
