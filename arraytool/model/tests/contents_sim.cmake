# Drive contents through modelcall on the simulated default server: the renumbering save, the
# removal of a logical drive with its contents wiped, the content probe and the physical drives'
# preparation.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_contents_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/contents_sim_test.cpp
    LIBS zrvtesting zrvcommon
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
endif()
