# The widgets: dialogs, panes, the grid and the option panels, over the core libraries.
set(TSL_ACTION_UI_SOURCES "")
include(actions/ui_sources.cmake)
add_library(tsl_ui STATIC
  resources/placeholder.cpp
  ${TSL_ACTION_UI_SOURCES}
)
target_include_directories(tsl_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(tsl_ui PUBLIC tsl_actions tsl_main tsl_settings Qt6::Widgets)
