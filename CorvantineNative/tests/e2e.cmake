# End to end: a whole spoken line from the test microphone (or another application's
# sound) through recognition, translation and speech to the virtual microphone, on the
# real platform and the run's private sound server (scripts/services/pulseaudio.sh).
# The support library serves the benchmark too (bench/EndToEndBench.cpp).
add_library(corvantine_e2e_testing STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/EndToEndSupport.cpp)
target_include_directories(corvantine_e2e_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(corvantine_e2e_testing PUBLIC corvantine_pulse_testing corvantine_platform_linux)
corvantine_warnings(corvantine_e2e_testing)

corvantine_test(e2e_tests LABEL e2e TIMEOUT 180 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EndToEndTests.cpp
  LIBS corvantine_e2e_testing)
if(TARGET e2e_tests)
  # A meeting program in the browser: Chromium driven by playwright-core (its node project;
  # scripts/install-deps.sh installs it).
  target_compile_definitions(e2e_tests PRIVATE CORVANTINE_WEBRTC_DIR="${CMAKE_CURRENT_LIST_DIR}/webrtc")
endif()
