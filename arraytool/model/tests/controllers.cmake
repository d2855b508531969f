# Test programs of the controllers, families, discovery and capability tables.
zrv_add_gtest(arraytool_controllers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/family_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capability_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ports_keys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enumeration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/discovery_test.cpp
  LIBS zrvmodel zrvtesting
  LABELS arraytool_controllers)
