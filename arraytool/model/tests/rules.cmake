# Value types, spare containers, logical-drive renumbering, tape devices, array summaries, array
# validators and drive-map commits.
zrv_add_gtest(arraytool_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/values_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rules_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_configuration)
