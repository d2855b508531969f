# Planning a new logical drive on an array: the creation aspect, its rule tables and the array's
# creation factory and precheck.
target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/array_creation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/create_logical_drive_aspect.cpp)
