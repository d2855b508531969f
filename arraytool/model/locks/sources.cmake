target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/glissom_lock_fsm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_management.cpp
)
