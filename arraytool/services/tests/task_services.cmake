# The logical-drive focus order, the controller settings, task, automatic-configuration and
# advanced task services over a model controller (the model's fake call table and fixtures).
zrv_add_gtest(arraytool_task_services_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/arraytool/model/tests/fake_call_table.cpp
    task_services_test.cpp
  LIBS zrvservices zrvtesting
  LABELS arraytool_services)
target_include_directories(arraytool_task_services_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool/model/tests)
