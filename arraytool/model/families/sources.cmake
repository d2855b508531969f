target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/abstract_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/external_controllers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_controllers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raid_table.cpp
)
