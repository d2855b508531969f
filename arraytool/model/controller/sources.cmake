target_sources(zrvmodel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/system_controller_save.cpp)
