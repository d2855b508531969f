# Controller events, status-change traps and their trap objects, and the tape-drive and switch
# derivations, on small fixtures.
zrv_add_gtest(zmafcad_trap_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_traps_test.cpp
  LIBS zrvfca zrvframe zrvimgr zrvtesting zrvcommon)
