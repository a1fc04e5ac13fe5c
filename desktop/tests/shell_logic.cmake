# The shell's own logic without windows: the host callbacks' contracts, the command
# dispatcher's rejections, the studio replies read and amended as text, push-to-talk's
# arbitration and shortcut registration.
corvantine_gtest(desktop_shell_logic_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/native_bridge_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ptt_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/studio_reply_tests.cpp
  LIBS corvantine_desktop)
