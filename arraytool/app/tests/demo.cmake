# The main job's script (scripts/demo.sh), started and stopped on a fresh host root from this build
# tree with free loopback ports; it needs the whole build.
if(TARGET zrvyelmo AND TARGET zrvsim)
  add_test(NAME arraytool_demo_test
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(arraytool_demo_test PROPERTIES LABELS arraytool_app TIMEOUT 600)
endif()
