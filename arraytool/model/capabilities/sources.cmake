target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capability_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_loader.cpp
)
