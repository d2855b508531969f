# zrvyelmo as installed: the installation tree copied under a temporary host root and run through
# its command line on the default and blank simulated servers.
# Read after program.cmake (zrvyelmotesting); the tree target is made at the end of the
# configuration (arraytool/html), after this file is read.
if(TARGET zrvyelmotesting)
  zrv_add_gtest(arraytool_installed_program_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/installed_program_test.cpp
    LIBS zrvyelmotesting
    LABELS arraytool_app
    DEPENDS zrvyelmo_tree_program zrvsim YSKA zrvimgr zrvwexaimgr)
  target_compile_definitions(arraytool_installed_program_test PRIVATE ZRV_YELMO_TREE="${CMAKE_BINARY_DIR}/share/zrvyelmo")
endif()
