#pragma once

#include "tsl/ui/templatedialog.h"
#include "tsl/resources/confirmwarningcontrols.h"

// "Please Confirm": tells the user that the action writes into image files and that the
// agreement box must be ticked first. Bold first line; no Cancel (OK, Esc and the close box
// all end it). Modal, user-interface thread only.
class CConfirmWarningDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CConfirmWarningDlg(QWidget* parent = nullptr);
};

namespace ConfirmText {
inline constexpr const char* Warning =
    "This feature could potentially damage your JPEG photo files and make them unreadable.";
inline constexpr const char* Instruction =
    "Please read the fine print in the dialog and tick the \"I accept full responsibility for "
    "using this feature\" check box to confirm that you have been made aware of the potential "
    "for data loss and accept the risk.";
} // namespace ConfirmText
