target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/access_control_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_id.cpp
)
target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_name_aspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_name_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_access.cpp
)
