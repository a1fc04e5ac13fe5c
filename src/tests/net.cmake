# Testing seams of the network clients.
corvantine_gtest(tavq_net_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestSeamsTests.cpp
  LIBS tavq_lib)

# Release builds contain none of the seams (checked on a release-compiled copy).
if(TARGET tavq_release_seams)
  corvantine_gtest(tavq_release_seams_tests LABEL unit TIMEOUT 30 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ReleaseSeamsTests.cpp)
  add_dependencies(tavq_release_seams_tests tavq_release_seams tavq_lib)
  target_compile_definitions(tavq_release_seams_tests PRIVATE
    TAVQ_RELEASE_SEAMS="$<TARGET_FILE:tavq_release_seams>"
    TAVQ_TESTING_LIB="$<TARGET_FILE:tavq_lib>")
endif()
