# The factory's tables and every built service against the service catalogue data file.
zrv_add_gtest(arraytool_service_catalogue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_catalogue_test.cpp
  LIBS zrvservices
  LABELS arraytool_services)
target_compile_definitions(arraytool_service_catalogue_test PRIVATE
  ZRV_SERVICE_CATALOGUE="${CMAKE_SOURCE_DIR}/arraytool/services/service_catalogue.txt")
