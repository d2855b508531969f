# The storage-agents server through snmpd and the storage peer manager: zmaarrayd's trees and
# zmafcad beside it.
zrv_add_gtest(zmaarrayd_storage_agents_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_agents_e2e_test.cpp
  LIBS zrvagenttesting zrvsnmptesting zrvtesting zrvagent zrvcommon
  DEPENDS zmaarrayd zmafcad zrvsim lspci zmastorpeerd zma zma_objects zrvwexaimgr zrvarrimgr fibreimgr zrvqlsdmimgr)
target_compile_definitions(zmaarrayd_storage_agents_e2e_tests PRIVATE ZRV_SIM_PATH_DIR="${ZRV_SIM_PATH_DIR}")
