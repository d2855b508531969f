# The logical-drive services through svcdrive on the default simulated server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_logical_drive_services_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/logical_drive_services_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_services
    DEPENDS svcdrive modelcall YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_logical_drive_services_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool)
endif()
