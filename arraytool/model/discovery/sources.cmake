# Discovery, and the model pieces it brings: firmware texts, contexts and the request glue's part.
target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/creators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_enumeration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../drives/one_path_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../firmware_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../glue.cpp
)
