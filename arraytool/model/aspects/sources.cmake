# Aspects and checks of arrays and logical drives: array migration, logical-drive extension and
# migration, the array's aspect factories and yes/no checks, and the array expansion check.
target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/array_aspects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/array_expansion_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/array_migration_aspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_aspects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_extension_aspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_drive_migration_aspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trial_copy.cpp
)
