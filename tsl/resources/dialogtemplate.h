#pragma once

#include <vector>

#include <QRect>
#include <QString>

// Dialog templates: each dialog's controls with their numbers, kinds, texts and
// rectangles in dialog units, as tables. TemplateDialog builds them into widgets.

enum class ControlKind {
    Label,       // left-aligned static text
    RightLabel,  // right-aligned static text
    CheckBox,    // automatic check box
    RadioButton, // automatic radio button
    PushButton,
    DefaultPushButton,
    DropDownList, // combo box without an edit field
    Edit,         // single-line edit
    Frame,        // placeholder frame (often replaced at run time)
    GrayRect,     // gray rectangle placeholder
    EtchedHLine,
    EtchedVLine,
    Icon, // text holds the icon resource number
};

struct ControlTemplate {
    int id; // control number; -1 for controls without one
    ControlKind kind;
    const char* text;
    int x, y, width, height; // dialog units
    bool hidden = false;
};

struct DialogTemplate {
    int id;
    const char* caption; // empty for child panes
    int width, height;   // dialog units
    bool child;          // a pane inside another dialog
    std::vector<ControlTemplate> controls;
};

// nullptr for an unknown number.
[[nodiscard]] const DialogTemplate* FindDialogTemplate(int id);

// Template numbers.
namespace Template {
inline constexpr int About = 100;
inline constexpr int CopyRawOrJPEG = 1012;
inline constexpr int MainDialog = 1013;
inline constexpr int FileSelection = 1021;
inline constexpr int EditDate = 1022;
inline constexpr int SetExifJPEG = 1031;
inline constexpr int AdjustJpegExif = 1034;
inline constexpr int CopyFileCreationDate = 1036;
inline constexpr int ConfirmWarning = 1054;
} // namespace Template
