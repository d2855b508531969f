# Test programs of the controllers, families, discovery and capability tables.
zrv_add_gtest(arraytool_controllers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/family_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capability_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ports_keys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enumeration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/discovery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_adapter_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_controllers)

# Discovery through the real device-access library, the information manager stand-in and the
# array plug-in, against the simulated controllers of the default server.
# The plug-in is configured after this directory, so its presence is told by its source.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_discovery_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_sim_test.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_controllers
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  # An old-style run path, so that the library's load of the information manager by name finds
  # the build's copy.
  set_target_properties(arraytool_discovery_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_discovery_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
