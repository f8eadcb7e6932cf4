# Precompiled headers (TSL_PCH): the standard library, Qt and GoogleTest headers most sources
# include are parsed once per group of targets that compile with the same flags, instead of
# once per source file. Each group's header is built by its first target and reused by the
# others: the libraries below the widgets (Qt Core), the widget libraries, the test programs
# (Qt Core and GoogleTest) and the widget test programs (tests/CMakeLists.txt groups them).
# TSL_PCH_TESTS precompiles the test programs' groups alone, so that the product's own files
# are still compiled as packagers compile them.
# A library below tsl/ui never gets the widget headers, so the layers stay as strict as
# without. -Winvalid-pch makes a header that a target can not use (other flags) fail the build
# instead of silently costing the time it should save.

set(tsl_pch_core
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList>)
set(tsl_pch_widgets
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHeaderView> <QImage> <QLabel> <QLineEdit>
  <QMessageBox> <QPainter> <QPushButton> <QRadioButton> <QTimer> <QWidget>)
set(tsl_pch_test <gtest/gtest.h>)

# Only the widgets declare Q_OBJECT classes: elsewhere the file of AUTOMOC's output is empty and
# compiles in a blink, while loading a precompiled header would take a second.
function(tsl_pch_skip_empty_moc target)
  if(NOT target STREQUAL "tsl_ui")
    get_target_property(dir ${target} BINARY_DIR)
    set_source_files_properties(${dir}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# tsl_pch_group(OWNER target HEADERS ... TARGETS ...): the owner builds the header, the other
# targets (those this tree defines) reuse it.
function(tsl_pch_group)
  cmake_parse_arguments(G "" "OWNER" "HEADERS;TARGETS" ${ARGN})
  if(NOT TARGET ${G_OWNER})
    return()
  endif()
  target_precompile_headers(${G_OWNER} PRIVATE ${G_HEADERS})
  target_compile_options(${G_OWNER} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  tsl_pch_skip_empty_moc(${G_OWNER})
  foreach(t IN LISTS G_TARGETS)
    if(TARGET ${t})
      target_precompile_headers(${t} REUSE_FROM ${G_OWNER})
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
      tsl_pch_skip_empty_moc(${t})
    endif()
  endforeach()
endfunction()

if(TSL_PCH)
  tsl_pch_group(OWNER tsl_platform HEADERS ${tsl_pch_core}
    TARGETS tsl_settings tsl_metadata tsl_main tsl_actions tsl_batch tsl_resources
            tsl_testsupport tsl_metadata_fixtures tsl_actionfixtures tsl_bench_collection
            tsl_bench_capturedate tsl_make_jpegs)
  tsl_pch_group(OWNER tsl_ui HEADERS ${tsl_pch_core} ${tsl_pch_widgets}
    TARGETS tsl_library tsl_testlibrary tsl_ui_test_main tsl_panel_shots tsl_bench_window_run tsl_bench_window)
endif()

# The test programs: a group of one would only add the time to build its header.
get_property(groups GLOBAL PROPERTY TSL_TEST_PCH_GROUPS)
list(REMOVE_DUPLICATES groups)
foreach(group IN LISTS groups)
  get_property(programs GLOBAL PROPERTY TSL_TEST_PCH_GROUP_${group})
  list(LENGTH programs count)
  if(count LESS 2)
    continue()
  endif()
  set(headers ${tsl_pch_core} ${tsl_pch_test})
  if(group MATCHES "^widget_tests")
    list(APPEND headers ${tsl_pch_widgets})
  endif()
  # The owner defines no macros of its own: a program may add some the header was built
  # without, but none it was built with.
  set(owner "")
  foreach(program IN LISTS programs)
    get_target_property(definitions ${program} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(owner ${program})
      break()
    endif()
  endforeach()
  if(NOT owner)
    continue()
  endif()
  list(REMOVE_ITEM programs ${owner})
  tsl_pch_group(OWNER ${owner} HEADERS ${headers} TARGETS ${programs})
endforeach()
