# The logical-drive creation, deletion, extension and migration services over a model controller
# (the model's fake call table and fixtures).
zrv_add_gtest(arraytool_logical_drive_services_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/arraytool/model/tests/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_services_test.cpp
  LIBS zrvservices zrvtesting
  LABELS arraytool_services)
