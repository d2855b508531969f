# The automatic configuration's plans, policies and apply over the fake controller.
zrv_add_gtest(arraytool_autoconfig_plans_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_plans_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_policies_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
