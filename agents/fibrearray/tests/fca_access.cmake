# The controller pass-through: its tables, and the zwexa and information-manager routes on the
# simulated server.
zrv_add_gtest(zmafcad_access_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_access_test.cpp
  LIBS zrvfca zrvframe zrvagentcommon zrvimgr zrvtesting zrvcommon
  DEPENDS zrvsim zrvwexaimgr zrvarrimgr fibreimgr zrvqlsdmimgr)
