# The property service over a model controller (the model's fake call table).
zrv_add_gtest(arraytool_sxfocid_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/arraytool/model/tests/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sxfocid_test.cpp
  LIBS zrvservices zrvtesting
  LABELS arraytool_services)
