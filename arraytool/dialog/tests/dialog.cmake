# The dialog table, the presentation factory and the dialog controller over recording fakes.
zrv_add_gtest(arraytool_dialog_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dialog_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/presentation_factory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/top_dialog_test.cpp
  LIBS zrvdialog zrvpagestesting
  LABELS arraytool_app)

# Requests through the dialog controller on the default simulated server, in the test's own
# process (the real device-access library, information manager stand-in and array plug-in).
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_dialog_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_sim_test.cpp
    LIBS zrvdialog zrvpagestesting zrvtesting
    LABELS arraytool_app
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  set_target_properties(arraytool_dialog_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_dialog_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
