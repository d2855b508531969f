# Item writers and property, error and message pages through the real services on the default
# simulated server, in the test's own process (the real device-access library, information
# manager stand-in and array plug-in).
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_pages_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_sim_test.cpp
    LIBS zrvpagestesting zrvtesting
    LABELS arraytool_pages
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  set_target_properties(arraytool_pages_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_pages_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
