# Test programs of the redundant controllers, the controller lock and the identifier texts.
zrv_add_gtest(arraytool_redundancy_lock_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lock_fsm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_id_text_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_controllers)
