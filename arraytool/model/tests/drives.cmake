# Test programs of the drive model: geometry and sizing, logical and physical drives, summaries
# and their containers.
zrv_add_gtest(arraytool_drives_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/physical_drive_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/summary_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_drives)
