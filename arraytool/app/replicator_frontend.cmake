# zrvreplicator: the replicator's front end (capture, input, validation, controller matching and
# the requests through the dialog controller); the process-wide state and error side come with
# zrvqtrpages. qtrdrive runs one replicator mode per process (a test aid, not installed); the
# device-access library is found beside it in the build tree.
add_library(zrvreplicator STATIC ${CMAKE_CURRENT_LIST_DIR}/replicator_frontend.cpp)
target_include_directories(zrvreplicator PUBLIC ${CMAKE_SOURCE_DIR}/arraytool)
target_link_libraries(zrvreplicator PUBLIC zrvdialog zrvqtrpages zrvyelmoapp)

add_executable(qtrdrive ${CMAKE_CURRENT_LIST_DIR}/tools/qtrdrive.cpp)
target_link_libraries(qtrdrive PRIVATE zrvreplicator)
set_target_properties(qtrdrive PROPERTIES SKIP_BUILD_RPATH ON)
target_link_options(qtrdrive PRIVATE "-Wl,--disable-new-dtags" "-Wl,-rpath,${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
