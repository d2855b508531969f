# Automatic configuration: drive-size grouping, stripe-size suggestion and the automatic
# configurator (options and choices, plans, policies and apply). Every source file of this
# directory belongs to the model library.
file(GLOB zrvmodel_autoconfig_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(zrvmodel PRIVATE ${zrvmodel_autoconfig_sources})
