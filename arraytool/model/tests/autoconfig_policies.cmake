# `modelcall autoconfig` against simulated controllers.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_autoconfig_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/autoconfig_policies_sim_test.cpp
    LIBS zrvtesting zrvcommon
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
endif()
