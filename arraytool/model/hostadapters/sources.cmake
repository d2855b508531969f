target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/host_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_wide_name.cpp
)
