target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/identity_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sub_slot_generator.cpp
)
