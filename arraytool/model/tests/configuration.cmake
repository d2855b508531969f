# Test programs of the controller's configuration: settings, the configuration gate and array capacity.
zrv_add_gtest(arraytool_configuration_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/array_capacity_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_configuration)
