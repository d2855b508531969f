# zmafcad met through its command line and, on the fibre-arrays server, through snmpd with the
# zmaX master end and the storage peer manager.
zrv_add_gtest(zmafcad_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_agent_test.cpp
  LIBS zrvagenttesting zrvsnmptesting zrvtesting zrvagent zrvcommon
  DEPENDS zmafcad zrvsim lspci zmastorpeerd zma zma_objects zrvwexaimgr zrvarrimgr)
target_compile_definitions(zmafcad_tests PRIVATE ZRV_SIM_PATH_DIR="${ZRV_SIM_PATH_DIR}")
