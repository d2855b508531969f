# The wizard pages: the page family and its shared writers, the hierarchy filter, the configuration
# tree, express, main task, settings and create-logical-drive pages.
zrv_add_gtest(arraytool_wizard_pages_test
  SOURCES
    wizard_page_test.cpp
    hierarchy_filter_test.cpp
  LIBS zrvpagestesting
  LABELS arraytool_pages)
