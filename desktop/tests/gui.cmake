# The real program under the private Xvfb display, sound server and session bus, driven
# through WebKitWebDriver like a user's console, with keys from xdotool; cloud voices
# against the fake MiniMax service, and the OBS side through the OBS source's link.
pkg_check_modules(DESKTOP_GUI_TEST REQUIRED IMPORTED_TARGET x11 libcurl)
# Preloaded into the program by a test: marks that the program's exit ran the exit hooks.
add_library(desktop_exit_marker SHARED ${CMAKE_CURRENT_LIST_DIR}/gui/exit_marker.c)
corvantine_warnings(desktop_exit_marker)
corvantine_gtest(desktop_gui_tests LABEL gui TIMEOUT 90 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui/program_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/webdriver_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/x_windows.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST nlohmann_json::nlohmann_json tavq_test_support tavq_obs_link)
target_compile_definitions(desktop_gui_tests PRIVATE
  CORVANTINE_DESKTOP_PROGRAM="$<TARGET_FILE:corvantine-desktop>")
add_dependencies(desktop_gui_tests corvantine-desktop)
# AddressSanitizer must come first among the program's libraries: no preloading there.
if(NOT CORVANTINE_ASAN)
  target_compile_definitions(desktop_gui_tests PRIVATE CORVANTINE_EXIT_MARKER="$<TARGET_FILE:desktop_exit_marker>")
  add_dependencies(desktop_gui_tests desktop_exit_marker)
endif()

# The program driven like a user from end to end: the test microphone, the virtual
# microphone recorded back, a fake MiniMax service, an OBS source client and another
# application's sound. Reuses the native library's end-to-end helpers (speech from flite,
# the microphone feeder, the recorder) and the cloud tests' fake service. Screenshots of
# the console and the captions window go to the build folder.
corvantine_gtest(desktop_product_tests LABEL gui TIMEOUT 90 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui/product_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/webdriver_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/x_windows.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST nlohmann_json::nlohmann_json corvantine_e2e_testing tavq_test_support)
target_include_directories(desktop_product_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/tests/obs_ipc)
target_compile_definitions(desktop_product_tests PRIVATE
  CORVANTINE_DESKTOP_PROGRAM="$<TARGET_FILE:corvantine-desktop>"
  CORVANTINE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(desktop_product_tests corvantine-desktop)

# Chinese through the cloud engines (the fake Model Studio), from the microphone and from
# another application; labelled e2e, so that it runs on PulseAudio and on PipeWire.
corvantine_gtest(desktop_cloud_product_tests LABEL e2e TIMEOUT 120 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gui/cloud_product_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/webdriver_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui/x_windows.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST nlohmann_json::nlohmann_json corvantine_e2e_testing tavq_test_support)
target_include_directories(desktop_cloud_product_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/tests/obs_ipc)
target_compile_definitions(desktop_cloud_product_tests PRIVATE
  CORVANTINE_DESKTOP_PROGRAM="$<TARGET_FILE:corvantine-desktop>"
  CORVANTINE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(desktop_cloud_product_tests corvantine-desktop)
