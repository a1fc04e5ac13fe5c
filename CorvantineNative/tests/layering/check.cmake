# Builds one layering probe and checks the outcome: with EXPECT=compiles the build must
# succeed; with EXPECT=unreachable it must fail because HEADER cannot be found.
#   cmake -DBUILD_DIR=… -DPROBE=… -DHEADER=… -DEXPECT=compiles|unreachable -P check.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROBE} should compile with ${HEADER}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "unreachable")
  if(result EQUAL 0)
    message(FATAL_ERROR "${PROBE} compiled, so its target sees ${HEADER}, which is above it")
  endif()
  string(FIND "${output}" "${HEADER}: No such file or directory" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${PROBE} failed, but not for want of ${HEADER}:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be compiles or unreachable, not '${EXPECT}'")
endif()
