# Wizard task pages on the default simulated server, through the real services (the
# device-access library, information manager stand-in and array plug-in in this process).
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_wizard_task_pages_sim_test
    SOURCES wizard_task_pages_sim_test.cpp
    LIBS zrvpagestesting zrvtesting
    LABELS arraytool_pages
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  set_target_properties(arraytool_wizard_task_pages_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_wizard_task_pages_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
