# The array services (creation, expansion, deletion, new unconfigured child, reorder) over the
# model's fake controller.
zrv_add_gtest(arraytool_array_services_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/arraytool/model/tests/fake_call_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/array_services_test.cpp
  LIBS zrvservices zrvtesting
  LABELS arraytool_services)
target_include_directories(arraytool_array_services_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool/model/tests)
