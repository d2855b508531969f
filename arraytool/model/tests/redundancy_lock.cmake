# Test program of the redundant controllers, the controller lock (with modelcall's lock command)
# and the identifier texts.
zrv_add_gtest(arraytool_redundancy_lock_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lock_fsm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lock_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_id_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/redundancy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tools/modelcall_lock.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_controllers)
