# `modelcall dump` on the shared-storage server: array controllers behind a WEXA controller.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_storage_system_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_system_sim_test.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
endif()
