# The dialog table, the presentation factory and the dialog controller over recording fakes.
zrv_add_gtest(arraytool_dialog_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dialog_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/presentation_factory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/top_dialog_test.cpp
  LIBS zrvdialog zrvpagestesting
  LABELS arraytool_app)
