target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_stamped_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zuzo_sector_scanner.cpp)
target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/efi_disk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_wiper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reorder_log_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spare_physical_drive_container.cpp)
