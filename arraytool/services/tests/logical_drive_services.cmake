# The logical-drive creation, deletion, extension and migration services over a model controller
# (the model's fake call table and fixtures).
zrv_add_gtest(arraytool_logical_drive_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logical_drive_services_test.cpp
  LIBS zrvmodeltesting zrvservices zrvtesting
  LABELS arraytool_services)
