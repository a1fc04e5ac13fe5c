corvantine_test(runtime_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TaskTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UuidTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextTests.cpp)
corvantine_test(glib_loop_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GLibMainLoopTests.cpp)
# The exit test runs a helper program that closes while its workers are blocked.
add_executable(process_exit_helper ${CMAKE_CURRENT_LIST_DIR}/ProcessExitHelper.cpp)
target_link_libraries(process_exit_helper PRIVATE corvantine_apertium)
corvantine_warnings(process_exit_helper)
add_dependencies(glib_loop_tests process_exit_helper)
target_compile_definitions(glib_loop_tests PRIVATE PROCESS_EXIT_HELPER="$<TARGET_FILE:process_exit_helper>")
