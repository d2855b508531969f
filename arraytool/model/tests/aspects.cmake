# The aspects and checks of arrays and logical drives (migration, extension, the array's checks)
# over the fake controller.
zrv_add_gtest(arraytool_aspects_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/array_aspects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_aspects_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
