# The real program under the private Xvfb display, sound server and session bus, driven
# through WebKitWebDriver like a user's console, with keys from xdotool; cloud voices
# against the fake MiniMax service, and the OBS side through the OBS source's link.
pkg_check_modules(DESKTOP_GUI_TEST REQUIRED IMPORTED_TARGET x11 libcurl)
corvantine_gtest(desktop_gui_tests LABEL gui TIMEOUT 90 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui/program_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/webdriver_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/x_windows.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST nlohmann_json::nlohmann_json tavq_test_support tavq_obs_link)
target_compile_definitions(desktop_gui_tests PRIVATE
  CORVANTINE_DESKTOP_PROGRAM="$<TARGET_FILE:corvantine-desktop>")
add_dependencies(desktop_gui_tests corvantine-desktop)
