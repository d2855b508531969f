# Test program of the configuration save over the fake call table.
zrv_add_gtest(arraytool_system_controller_save_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_controller_save_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_configuration)
