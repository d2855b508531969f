# Test program of logical-drive planning: the creation aspect and the array's creation precheck.
zrv_add_gtest(arraytool_creation_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/creation_aspect_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
