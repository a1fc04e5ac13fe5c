# The OBS audio link: frames, queue and endpoint rules (unit); the server with real
# clients on real sockets (integration), including a client run as another user.
corvantine_gtest(tavq_obs_ipc_unit_tests LABEL unit TIMEOUT 30 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/obs_ipc/ObsIpcUnitTests.cpp
  LIBS tavq_lib)
target_include_directories(tavq_obs_ipc_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/obs_ipc)

add_executable(obs_ipc_peer_client ${CMAKE_CURRENT_LIST_DIR}/obs_ipc/obs_peer_client.cpp)
corvantine_warnings(obs_ipc_peer_client)

corvantine_gtest(tavq_obs_ipc_server_tests LABEL integration TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/obs_ipc/ObsIpcServerTests.cpp
  LIBS tavq_lib)
target_include_directories(tavq_obs_ipc_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/obs_ipc)
target_compile_definitions(tavq_obs_ipc_server_tests PRIVATE
  OBS_PEER_CLIENT="$<TARGET_FILE:obs_ipc_peer_client>")
add_dependencies(tavq_obs_ipc_server_tests obs_ipc_peer_client)
