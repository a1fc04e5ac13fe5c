# The studio engine against the fakes of the testing library, in virtual time: the state
# machine, the line pipeline, and the bridge's actions with the translation host.
corvantine_test(studio_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StudioTests.cpp)
corvantine_test(line_pipeline_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LinePipelineTests.cpp)
corvantine_test(bridge_action_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BridgeActionTests.cpp)
corvantine_test(speech_engine_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SpeechEnginesTests.cpp)
