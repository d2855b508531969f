# Configuration faults of controllers, arrays and logical drives, and the logical-drive create,
# delete and modify checks, over the fake controller.
zrv_add_gtest(arraytool_faults_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fault_recorder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fault_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_checks_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
