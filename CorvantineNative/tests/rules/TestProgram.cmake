# corvantine_test(<name> LABEL <unit|integration|gui|e2e> [TIMEOUT s] SOURCES … [LIBS …])
# One executable per concern; each gtest case becomes a ctest test with the label and a
# time limit.
function(corvantine_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(NOT T_LABEL MATCHES "^(unit|integration|gui|e2e)$")
    message(FATAL_ERROR "${name}: LABEL must be unit, integration, gui or e2e, not '${T_LABEL}'")
  endif()
  # A test whose source is missing is an error, never a test quietly left out.
  foreach(src ${T_SOURCES})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${name}: the test source ${src} does not exist")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE corvantine_testing GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  corvantine_warnings(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()

