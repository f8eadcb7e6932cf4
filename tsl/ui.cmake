# The widgets: dialogs, panes, the grid and the option panels, over the core libraries.
set(TSL_ACTION_UI_SOURCES "")
include(actions/ui_sources.cmake)
add_library(tsl_ui STATIC
  resources/templates.cpp resources/dialogtemplate.h
  resources/bitmaps.cpp resources/bitmaps.h
  ui/templatedialog.cpp ui/templatedialog.h
  ui/anchorlayout.cpp ui/anchorlayout.h
  ui/progresswindow.cpp ui/progresswindow.h
  ui/messagebox.cpp ui/messagebox.h
  ui/droplist.cpp ui/droplist.h
  ui/maskedit.cpp ui/maskedit.h
  actions/basechangedlg.cpp actions/basechangedlg.h
  actions/confirmwarningdlg.cpp actions/confirmwarningdlg.h
  main/virtualfilelist.cpp main/virtualfilelist.h
  main/mainfileselection.cpp main/mainfileselection.h
  main/editdatedlg.cpp main/editdatedlg.h
  main/aboutdlg.cpp main/aboutdlg.h
  main/maindlg.cpp main/maindlg.h
  main/actiontable.cpp main/actiontable.h
  ${TSL_ACTION_UI_SOURCES}
)
target_include_directories(tsl_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(tsl_ui PUBLIC tsl_actions tsl_main tsl_settings Qt6::Widgets ${CMAKE_DL_LIBS})

# The About box picture, drawn by a small build step and placed beside the library.
add_executable(tsl_makelogo resources/makelogo.cpp resources/bitmaps.cpp resources/bitmaps.h)
target_include_directories(tsl_makelogo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(tsl_makelogo PRIVATE Qt6::Gui)
set(TSL_LOGO_FILE ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/LogoScreen.bmp)
add_custom_command(OUTPUT ${TSL_LOGO_FILE}
  COMMAND tsl_makelogo ${TSL_LOGO_FILE}
  DEPENDS tsl_makelogo
  COMMENT "Drawing LogoScreen.bmp")
add_custom_target(tsl_logo ALL DEPENDS ${TSL_LOGO_FILE})
add_dependencies(tsl_ui tsl_logo)
# Installed as data under share/tessel; the library finds it beside itself through a link.
install(FILES ${TSL_LOGO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/tessel)
file(RELATIVE_PATH TSL_LIB_TO_DATA
  ${CMAKE_INSTALL_PREFIX}/${TSL_INSTALL_LIBDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tessel)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/logo-link)
file(CREATE_LINK ${TSL_LIB_TO_DATA}/LogoScreen.bmp ${CMAKE_CURRENT_BINARY_DIR}/logo-link/LogoScreen.bmp
  SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logo-link/LogoScreen.bmp DESTINATION ${TSL_INSTALL_LIBDIR})

# The application icon in the sizes of the hicolor theme, drawn by the same build step.
set(TSL_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${TSL_ICON_DIR}/256x256/apps/tessel.png
  COMMAND tsl_makelogo --icons ${TSL_ICON_DIR}
  DEPENDS tsl_makelogo
  COMMENT "Drawing the application icons")
add_custom_target(tsl_icons ALL DEPENDS ${TSL_ICON_DIR}/256x256/apps/tessel.png)
install(DIRECTORY ${TSL_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
