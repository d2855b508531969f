# Test program of the arrays: building, numbering, checks and the configuration rebuild.
zrv_add_gtest(arraytool_arrays_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/array_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)

# Test program of the controller state record.
zrv_add_gtest(arraytool_state_record_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/state_record_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)

# Test program of the controller's load and save-preparation steps.
zrv_add_gtest(arraytool_load_steps_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/load_steps_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
