corvantine_test(preferences_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesTests.cpp)
corvantine_test(translation_job_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslationJobTests.cpp)
