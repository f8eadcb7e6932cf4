/*
 * Fills the confirmation template once, during construction: it bolds the heading, puts the two
 * ConfirmText strings into their labels and fixes the window's size.
 */
#include "tsl/ui/panels/confirmwarningdlg.h"

#include <QLabel>

#include "tsl/resources/bitmaps.h"

CConfirmWarningDlg::CConfirmWarningDlg(QWidget* parent)
    : TemplateDialog(Template::ConfirmWarning, parent) {
    setObjectName(QStringLiteral("ConfirmWarningDlg"));
    setWindowIcon(LoadIconResource(Resource::ApplicationIcon));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (auto* heading = ControlAs<QLabel>(ConfirmControl::Heading)) {
        QFont bold = heading->font();
        bold.setWeight(QFont::Bold);
        heading->setFont(bold);
    }
    if (auto* warning = ControlAs<QLabel>(ConfirmControl::Warning))
        warning->setText(QString::fromUtf8(ConfirmText::Warning));
    if (auto* instruction = ControlAs<QLabel>(ConfirmControl::Instruction))
        instruction->setText(QString::fromUtf8(ConfirmText::Instruction));
    // Minimum and maximum size both become the present size, so the user can't stretch the dialog.
    setFixedSize(size());
}
