# The property service over a model controller (the model's fake call table).
zrv_add_gtest(arraytool_sxfocid_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sxfocid_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)
