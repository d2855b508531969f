# The replicator end to end: qtrdrive processes against simulated servers (the real device-access
# library, information manager stand-in and array plug-in).
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_replicator_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/replicator_frontend_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_replicator
    DEPENDS qtrdrive YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_replicator_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool)
endif()
