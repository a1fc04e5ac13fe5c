# The link without OBS: frame reader and timestamps (unit); the link client against the
# program's real server and a raw server (integration). With libobs-dev: the module
# loaded into a real libobs (integration).
corvantine_gtest(obs_link_unit_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FrameReaderTests.cpp
  LIBS tavq_obs_link)

if(TARGET tavq_lib)
  corvantine_gtest(obs_link_client_tests LABEL integration TIMEOUT 30 SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinkClientTests.cpp
    LIBS tavq_obs_link tavq_lib)
  target_include_directories(obs_link_client_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/tests/obs_ipc)

  if(TARGET tavq-translation)
    corvantine_gtest(obs_module_tests LABEL integration TIMEOUT 60 SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ObsModuleTests.cpp
      LIBS tavq_lib OBS::libobs)
    target_include_directories(obs_module_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/tests/obs_ipc)
    target_compile_definitions(obs_module_tests PRIVATE
      TAVQ_OBS_MODULE="$<TARGET_FILE:tavq-translation>"
      TAVQ_OBS_MODULE_DIR="$<TARGET_FILE_DIR:tavq-translation>")
    add_dependencies(obs_module_tests tavq-translation)
  endif()
endif()
