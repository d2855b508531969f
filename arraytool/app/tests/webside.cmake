# The web side in the test's own process on the default simulated server, over HTTPS with curl.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_web_side_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_side_test.cpp
    LIBS zrvyelmoweb zrvtesting
    LABELS arraytool_app
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  set_target_properties(arraytool_web_side_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_web_side_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
