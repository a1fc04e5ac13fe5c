# The OBS output slot: start on first write, probe, release and restart, with a real
# server and real clients.
corvantine_gtest(desktop_obs_output_tests LABEL integration TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ObsOutputTests.cpp
  LIBS corvantine_desktop)
target_include_directories(desktop_obs_output_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/tests/obs_ipc)
