# The script writers, the capture and script error pages, and the replicator's error side.
zrv_add_gtest(arraytool_qtr_pages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qtr_pages_test.cpp
  LIBS zrvqtrpages zrvdialog zrvpagestesting zrvtesting
  LABELS arraytool_replicator)
