# corvantine_gtest(<name> LABEL <unit|integration|gui|e2e> [TIMEOUT s] SOURCES … [LIBS …])
#
# One GoogleTest executable per concern for the program's side (src/, desktop/); each
# gtest case becomes a ctest test with the label and a time limit. The native library's
# own tests use corvantine_test (CorvantineNative/tests), which adds its test doubles.
include(GoogleTest)
function(corvantine_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  corvantine_warnings(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()
