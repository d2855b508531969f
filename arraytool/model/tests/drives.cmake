# Test programs of the drive model: geometry and sizing, logical and physical drives, summaries
# and their containers.
zrv_add_gtest(arraytool_drives_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/physical_drive_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/summary_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_drives)

# The drives end to end through the real device-access library, the information manager stand-in
# and the array plug-in, against the simulated controllers of the default server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_drives_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/drive_sim_test.cpp
    LIBS zrvmodel zrvtesting
    LABELS arraytool_drives
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  # An old-style run path, so that the library's load of the information manager by name finds
  # the build's copy.
  set_target_properties(arraytool_drives_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_drives_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
