# The web side of zrvyelmo: the embedded web server's start with the tool's extension, the request
# entry and the tag handlers, over the dialog controller.
add_library(zrvyelmoweb STATIC ${CMAKE_CURRENT_LIST_DIR}/web_side.cpp)
target_include_directories(zrvyelmoweb PUBLIC ${CMAKE_SOURCE_DIR}/arraytool)
target_link_libraries(zrvyelmoweb PUBLIC zrvdialog zrvyelmoapp zrvwebserver zrvcommon pthread)
