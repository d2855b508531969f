# zrvyelmo through its command line (each test with its own host root and lock files directory),
# and the named semaphores in-process.
if(TARGET YSKA AND TARGET zrvsim AND TARGET zrvimgr AND EXISTS ${CMAKE_SOURCE_DIR}/plugins/wexa/wexa_plugin.cpp)
  add_library(zrvyelmotesting STATIC ${CMAKE_CURRENT_LIST_DIR}/program_fixture.cpp)
  target_include_directories(zrvyelmotesting PUBLIC ${CMAKE_SOURCE_DIR}/arraytool)
  target_link_libraries(zrvyelmotesting PUBLIC zrvtesting GTest::gtest)
  target_compile_definitions(zrvyelmotesting PRIVATE ZRV_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")

  zrv_add_gtest(arraytool_program_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
    LIBS zrvyelmotesting
    LABELS arraytool_app
    DEPENDS zrvyelmo zrvsim YSKA zrvimgr zrvwexaimgr)

  zrv_add_gtest(arraytool_semaphore_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_semaphore_test.cpp
    LIBS zrvyelmoprog zrvyelmotesting
    LABELS arraytool_app)
endif()
