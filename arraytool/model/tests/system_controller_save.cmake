# Test program of the configuration save over the fake call table.
zrv_add_gtest(arraytool_system_controller_save_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/system_controller_save_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/save_steps_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)

# The save end to end through the real device-access library, the information manager stand-in
# and the array plug-in, against the simulated controllers of the default server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_save_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_sim_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tools/modelcall_save.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_configuration
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  # An old-style run path, so that the library's load of the information manager by name finds
  # the build's copy.
  set_target_properties(arraytool_save_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_save_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
