# zmafcad on the fibre-arrays server through snmpd, the storage peer manager and snmptrapd: its
# zrvfc ports, a trap it never sends and the end after five failed polls.
zrv_add_gtest(zmafcad_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_program_e2e_test.cpp
  LIBS zrvagenttesting zrvsnmptesting zrvtesting zrvagent zrvcommon
  DEPENDS zmafcad zrvsim lspci zmastorpeerd zma zma_objects zrvwexaimgr zrvarrimgr fibreimgr zrvqlsdmimgr)
target_compile_definitions(zmafcad_program_e2e_tests PRIVATE ZRV_SIM_PATH_DIR="${ZRV_SIM_PATH_DIR}")
