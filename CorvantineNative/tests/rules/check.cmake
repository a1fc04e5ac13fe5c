# Configures the probe project with one test declaration and checks the outcome: with
# EXPECT=configures it must succeed; otherwise configuring must fail with EXPECT in its
# output.
#   cmake -DWORK=<scratch folder> -DSOURCE=… -DLABEL=… -DEXPECT=… -P check.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/probe -B ${WORK} -G Ninja
          -DSOURCE=${SOURCE} -DLABEL=${LABEL}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE ${WORK})
if(EXPECT STREQUAL "configures")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the declaration should configure:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the declaration configured, but should have failed with '${EXPECT}':\n${output}")
endif()
string(FIND "${output}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "configuring failed, but not with '${EXPECT}':\n${output}")
endif()
