# The layers' include roots: every probe compiles one header in the setting of one layer's
# library, and the check says whether that header must be reachable from there. Each
# wrong-way probe has a right-way twin, so a failure means the layering, not a broken probe.
# corvantine_layering_probe(<name> <library the probe links> <header> <compiles|unreachable>)
function(corvantine_layering_probe name library header expect)
  set(probe layering_probe_${name})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/layering/Probe.cpp)
  target_link_libraries(${probe} PRIVATE ${library})
  target_compile_definitions(${probe} PRIVATE "PROBE_HEADER=\"${header}\"")
  corvantine_warnings(${probe})
  add_test(NAME layering_${name}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROBE=${probe} -DHEADER=${header}
            -DEXPECT=${expect} -P ${CMAKE_CURRENT_LIST_DIR}/layering/check.cmake)
  # One build at a time in the shared build folder.
  set_tests_properties(layering_${name} PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK corvantine_build_folder)
endfunction()

corvantine_layering_probe(base_sees_base corvantine_base platform/AudioDevices.h compiles)
corvantine_layering_probe(base_cannot_see_engine corvantine_base studio/Studio.h unreachable)
corvantine_layering_probe(base_cannot_see_backend corvantine_base platform/linux/pulse/PulseConnection.h unreachable)
corvantine_layering_probe(backend_sees_base corvantine_pulse platform/DevicePlaybackRules.h compiles)
corvantine_layering_probe(backend_cannot_see_engine corvantine_pulse output/SpeechBroadcast.h unreachable)
corvantine_layering_probe(engine_sees_engine corvantine_engine output/SpeechBroadcast.h compiles)
corvantine_layering_probe(engine_cannot_see_backend corvantine_engine platform/linux/pulse/PulseConnection.h unreachable)
