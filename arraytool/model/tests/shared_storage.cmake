# Test program of the shared-storage features over the stateful fake call table.
zrv_add_gtest(arraytool_shared_storage_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/access_control_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switch_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_shared_storage)

# modelcall's access, name and host lines against the storage system of the shared-storage
# server, end to end through the device-access library, the information manager and the plug-in.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/platform/sim/servers/shared-storage.json)
  zrv_add_gtest(arraytool_shared_storage_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_storage_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_shared_storage
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
endif()
