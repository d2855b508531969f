# The logical-drive focus order, the controller settings, task, automatic-configuration and
# advanced task services over a model controller (the model's fake call table and fixtures).
zrv_add_gtest(arraytool_task_services_test
  SOURCES
    task_services_test.cpp
    auto_configuration_service_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)

# The same services through svcdrive against the default simulated server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_task_services_sim_test
    SOURCES task_services_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_services
    DEPENDS svcdrive YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_task_services_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool)
endif()
