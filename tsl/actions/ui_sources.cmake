# The option panels of the four actions (widgets), added to tsl_ui by ../ui.cmake.
list(APPEND TSL_ACTION_UI_SOURCES
)
