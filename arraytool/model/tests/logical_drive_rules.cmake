# The save and transformation rules of logical drives over the fake controller.
zrv_add_gtest(arraytool_logical_drive_rules_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_rules_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
