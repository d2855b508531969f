target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/raid.cpp
)
