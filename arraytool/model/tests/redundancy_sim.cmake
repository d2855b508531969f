# `modelcall` on the shared-storage server: redundant storage-system controllers and their lock.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_redundancy_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/redundancy_sim_test.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
endif()
