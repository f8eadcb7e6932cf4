/*
 * Lets the user type a calendar day into a masked field and hands it back as a COleDateTime. The
 * first showEvent fills the field from m_date; accept sends the typed digits through ParseDigits
 * and replaces m_date only when they name a real day.
 */
#include "tsl/ui/panels/editdatedlg.h"

#include <QLineEdit>

#include "tsl/ui/messagebox.h"

namespace {

// A part's digits up to the first character that is not one; none reads as 0.
int LeadingNumber(QStringView part) {
    // "12_4" gives 12 and "__" gives 0.
    int value = 0;
    for (QChar c : part) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
    }
    return value;
}

} // namespace

CEditDateDlg::CEditDateDlg(QWidget* owner)
    : TemplateDialog(Template::EditDate, owner),
      m_field(ControlAs<QLineEdit>(EditDateControl::Date)) {
    setObjectName(QStringLiteral("EditDateDlg"));
    m_field.EnableMask(QStringLiteral("DDDD DD DD"), QStringLiteral("____-__-__"), QLatin1Char('_'),
                       QStringLiteral("0123456789"));
}

void CEditDateDlg::showEvent(QShowEvent* event) {
    TemplateDialog::showEvent(event);
    // A later show leaves what was typed in the field alone.
    if (m_initialised)
        return;
    m_initialised = true;
    COleDateTime::Fields f;
    if (m_date.GetStatus() != COleDateTime::valid || !m_date.GetFields(f))
        f.year = f.month = f.day = -1;
    m_field.SetText(QString::asprintf("%04d-%02d-%02d", f.year, f.month, f.day));
    m_field.Edit()->setFocus();
    m_field.Edit()->setCursorPosition(0);
}

std::optional<COleDateTime> CEditDateDlg::ParseDigits(const QString& digits) {
    if (digits.size() != 8)
        return std::nullopt;
    const int year = LeadingNumber(QStringView(digits).mid(0, 4));
    const int month = LeadingNumber(QStringView(digits).mid(4, 2));
    const int day = LeadingNumber(QStringView(digits).mid(6, 2));
    COleDateTime date(year, month, day, 0, 0, 0);
    COleDateTime::Fields back;
    if (date.GetStatus() != COleDateTime::valid || !date.GetFields(back))
        return std::nullopt;
    // Reading the fields back catches a day that was shifted rather than refused. "20230230"
    // yields nothing either way: 30 February is marked invalid or reads back as another day.
    if (back.year != year || back.month != month || back.day != day || back.hour != 0 ||
        back.minute != 0 || back.second != 0)
        return std::nullopt;
    return date;
}

void CEditDateDlg::accept() {
    const std::optional<COleDateTime> date = ParseDigits(m_field.Text());
    if (!date) {
        AppMessage(this, QString::fromLatin1(InvalidDateText), QMessageBox::Critical);
        // The base accept isn't reached, so the dialog stays open for a correction and m_date
        // keeps its value.
        return;
    }
    m_date = *date;
    TemplateDialog::accept();
}
