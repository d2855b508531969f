# The save and transformation rules of logical drives over the fake controller.
zrv_add_gtest(arraytool_logical_drive_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_rules_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_configuration)
