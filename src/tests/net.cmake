# Testing seams of the network clients.
corvantine_gtest(tavq_net_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TestSeamsTests.cpp
  LIBS tavq_lib)
