# The capture page and the request error report on the default simulated server, in the test's
# own process.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_qtr_pages_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qtr_pages_sim_test.cpp
    LIBS zrvqtrpages zrvtesting
    LABELS arraytool_replicator
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr svcdrive)
  set_target_properties(arraytool_qtr_pages_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_qtr_pages_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
