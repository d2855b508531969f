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
