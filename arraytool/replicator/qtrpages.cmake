# zrvqtrpages: the capture page and its script writers, the script error page, and the
# replicator's process-wide state with its error report (the dialog library links it).
add_library(zrvqtrpages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_capture_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_qtr_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replicator_errors.cpp
)
target_include_directories(zrvqtrpages PUBLIC ${CMAKE_SOURCE_DIR}/arraytool)
target_link_libraries(zrvqtrpages PUBLIC zrvpages zrvservices zrvqtrdictionary)
