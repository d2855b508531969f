# The selective storage presentation (22) and switch configuration (36) services on fibre
# fixtures of the model's stateful fake call table.
zrv_add_gtest(arraytool_access_switch_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/access_switch_services_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)

# Service 22 through svcdrive on the default simulated server (no shared storage there).
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_access_services_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_services_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_services
    DEPENDS svcdrive YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_access_services_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool)
endif()
