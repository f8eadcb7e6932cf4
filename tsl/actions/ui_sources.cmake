# The option panels of the four actions (widgets), added to tsl_ui by ../ui.cmake.
# Paths are relative to tsl/.
list(APPEND TSL_ACTION_UI_SOURCES
  ui/clockface.cpp ui/clockface.h
  ui/durationedit.cpp ui/durationedit.h
  actions/actionprompt.cpp actions/actionprompt.h
  actions/setexifjpegtimestampdlg.cpp actions/setexifjpegtimestampdlg.h
  actions/copyraworjpegdlg.cpp actions/copyraworjpegdlg.h
  actions/copyfilecreationdatetoexifdlg.cpp actions/copyfilecreationdatetoexifdlg.h
  actions/adjustjpegexiftimestampdlg.cpp actions/adjustjpegexiftimestampdlg.h
)
