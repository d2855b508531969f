target_sources(zrvmodel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/redundant_aspects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redundant_predicate.cpp
)
