# The capability tests that ask the model's checks and work on controller snapshots, over the
# model's fake call table.
zrv_add_gtest(arraytool_capability_tests_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/arraytool/model/tests/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capability_tests_test.cpp
  LIBS zrvservices zrvtesting
  LABELS arraytool_services)
