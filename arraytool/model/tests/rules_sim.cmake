# Drive identify fields, tapes, renumbering and the journal of the simulated controllers, through
# `modelcall` and the device-access library's test driver.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND TARGET yskacall
   AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_rules_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_sim_test.cpp
    LIBS zrvtesting zrvcommon
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr yskacall modelcall)
endif()
