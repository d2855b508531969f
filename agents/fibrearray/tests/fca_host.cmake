# Host-controller identity, driver versions, the vorm route and the ROM variables on the
# fibre-arrays server.
zrv_add_gtest(zmafcad_host_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_host_test.cpp
  LIBS zrvfca zrvframe zrvimgr zrvtesting zrvcommon
  DEPENDS zrvsim zrvwexaimgr zrvarrimgr fibreimgr zrvqlsdmimgr)
