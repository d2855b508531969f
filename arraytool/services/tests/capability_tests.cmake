# The capability tests that ask the model's checks and work on controller snapshots, over the
# model's fake call table.
zrv_add_gtest(arraytool_capability_tests_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/capability_tests_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)
