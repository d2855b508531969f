# The automatic configuration's grouping, stripe suggestion, options and the array expansion check
# over the fake controller.
zrv_add_gtest(arraytool_autoconfig_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_grouping_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_stripe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/autoconfig_expansion_test.cpp
  LIBS zrvmodeltesting zrvtesting
  LABELS arraytool_configuration)
