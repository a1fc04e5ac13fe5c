# Speech recognition on pocketsphinx: hypothesis text and language rules (unit); real
# recognition of the pocketsphinx-testdata recordings with the English model
# (integration).
corvantine_test(sphinx_unit_tests LABEL unit SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SphinxTextTests.cpp
  LIBS corvantine_sphinx)

corvantine_test(sphinx_tests LABEL integration TIMEOUT 120 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SphinxTests.cpp
  LIBS corvantine_sphinx)
