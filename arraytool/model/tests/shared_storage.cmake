# Test program of the shared-storage features over the stateful fake call table.
zrv_add_gtest(arraytool_shared_storage_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/access_control_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switch_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_shared_storage)
