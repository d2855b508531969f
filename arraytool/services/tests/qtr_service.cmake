# The script application service through the service factory on the default simulated server, in
# the test's own process.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_qtr_service_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qtr_service_sim_test.cpp
    LIBS zrvservices zrvtesting
    LABELS arraytool_services
    DEPENDS modelcall YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_qtr_service_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool/model/tests
    ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(arraytool_qtr_service_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_qtr_service_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
