target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physical_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tape_device.cpp)
