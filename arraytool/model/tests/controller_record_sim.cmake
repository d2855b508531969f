# The simulated controllers' handling of logical-drive records and their command journal, through
# the device-access library's test driver and `modelcall`.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND TARGET yskacall
   AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_controller_record_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_record_sim_test.cpp
    LIBS zrvtesting zrvcommon
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr yskacall modelcall)
endif()
