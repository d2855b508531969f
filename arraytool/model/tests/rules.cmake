# Value types, spare containers, logical-drive renumbering, tape devices, array summaries, array
# validators and drive-map commits.
zrv_add_gtest(arraytool_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/values_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rules_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
