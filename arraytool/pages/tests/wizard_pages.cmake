# The wizard pages: the page family and its shared writers, the hierarchy filter, the configuration
# tree, express, main task, settings and create-logical-drive pages.
zrv_add_gtest(arraytool_wizard_pages_test
  SOURCES
    wizard_page_test.cpp
    hierarchy_filter_test.cpp
    config_tree_pages_test.cpp
    express_pages_test.cpp
    task_settings_pages_test.cpp
    create_ldrive_pages_test.cpp
  LIBS zrvpagestesting
  LABELS arraytool_pages)
# Each file compiled on its own: the files name the same file-scope constants.
set_target_properties(arraytool_wizard_pages_test PROPERTIES UNITY_BUILD OFF)

# The wizard pages over the real services of the default simulated server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_wizard_pages_sim_test
    SOURCES wizard_pages_sim_test.cpp
    LIBS zrvpagestesting zrvtesting
    LABELS arraytool_pages
    DEPENDS YSKA zrvsim zrvimgr zrvwexaimgr)
  set_target_properties(arraytool_wizard_pages_sim_test PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(arraytool_wizard_pages_sim_test PRIVATE "-Wl,--disable-new-dtags"
    "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
endif()
