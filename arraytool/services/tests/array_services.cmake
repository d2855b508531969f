# The array services (creation, expansion, deletion, new unconfigured child, reorder) over the
# model's fake controller.
zrv_add_gtest(arraytool_array_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/array_services_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)

# The array services through svcdrive on the simulated server.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  zrv_add_gtest(arraytool_array_services_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/array_services_sim_test.cpp
    LIBS zrvtesting
    LABELS arraytool_services
    DEPENDS svcdrive modelcall YSKA zrvsim zrvimgr zrvwexaimgr)
  target_include_directories(arraytool_array_services_sim_test PRIVATE ${CMAKE_SOURCE_DIR}/arraytool)
endif()
