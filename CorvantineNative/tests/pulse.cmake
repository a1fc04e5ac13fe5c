# The PulseAudio backend. The unit tests need no sound server; the integration tests need
# the run's private one (scripts/services/pulseaudio.sh start; PULSE_SERVER) and start
# servers of their own with the same script.
add_library(corvantine_pulse_testing STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/PulseTestSupport.cpp)
target_include_directories(corvantine_pulse_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(corvantine_pulse_testing PUBLIC corvantine_pulse corvantine_testing)
target_compile_definitions(corvantine_pulse_testing PRIVATE CORVANTINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
corvantine_warnings(corvantine_pulse_testing)

corvantine_test(pulse_unit_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PulseDeviceTableTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseWithoutServerTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PactlListing.cpp
  LIBS corvantine_pulse)
if(TARGET pulse_unit_tests)
  # What real servers reported (recorded with fixtures/devices/record.sh).
  target_include_directories(pulse_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pulse_unit_tests PRIVATE
    CORVANTINE_DEVICE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/devices")
endif()

corvantine_test(pulse_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PulseTests.cpp
  LIBS corvantine_pulse_testing)

# Recording from PulseAudio: microphones and other applications' playback.
corvantine_test(pulse_input_unit_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PulsePlaybackTableTests.cpp
  LIBS corvantine_pulse)

# A program with several playback streams of its own, for the application recordings.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_executable(corvantine_pulse_tone_player EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/PulseTonePlayer.cpp)
target_link_libraries(corvantine_pulse_tone_player PRIVATE PkgConfig::PULSE_SIMPLE Threads::Threads)
corvantine_warnings(corvantine_pulse_tone_player)

corvantine_test(pulse_input_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PulseInputTests.cpp
  LIBS corvantine_pulse_testing)
if(TARGET pulse_input_tests)
  add_dependencies(pulse_input_tests corvantine_pulse_tone_player)
  target_compile_definitions(pulse_input_tests PRIVATE
    CORVANTINE_TONE_PLAYER="$<TARGET_FILE:corvantine_pulse_tone_player>")
endif()

# The C entry points in a fresh process each time (a helper program that uses only the
# shared library), against the run's private sound server.
add_executable(entry_point_helper EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/EntryPointHelper.cpp)
target_link_libraries(entry_point_helper PRIVATE CorvantineNative PkgConfig::GLIB nlohmann_json::nlohmann_json)
corvantine_warnings(entry_point_helper)
corvantine_test(entry_point_pulse_tests LABEL integration TIMEOUT 120 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EntryPointPulseTests.cpp)
add_dependencies(entry_point_pulse_tests entry_point_helper)
target_compile_definitions(entry_point_pulse_tests PRIVATE ENTRY_POINT_HELPER="$<TARGET_FILE:entry_point_helper>")
