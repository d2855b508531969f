# Test programs of the controller's configuration: settings, the configuration gate and array capacity.
zrv_add_gtest(arraytool_configuration_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/controller_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/array_capacity_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)

# The configuration load through `modelcall`, against the simulated default server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_load_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_sim_test.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr modelcall)
  set_target_properties(arraytool_load_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_load_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
