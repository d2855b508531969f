# The fibre-array model and registry objects: derivations on small fixtures, port numbering, the
# object write, compare and sweep.
zrv_add_gtest(zmafcad_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fca_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fca_objects_test.cpp
  LIBS zrvfca zrvframe zrvimgr zrvtesting zrvcommon)
