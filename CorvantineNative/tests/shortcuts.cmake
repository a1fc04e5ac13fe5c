# The global shortcut facility: X11 key grabs on the private Xvfb display with keys from
# xdotool, and the desktop portal path against a fake GlobalShortcuts portal on the
# private session bus.
corvantine_test(shortcut_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ShortcutsTests.cpp
  LIBS corvantine_shortcuts)
