#pragma once

#include <optional>

#include "platform/oledatetime.h"
#include "tsl/ui/maskedit.h"
#include "tsl/ui/templatedialog.h"
#include "tsl/resources/editdatecontrols.h"

// "Edit date": a calendar date typed as digits into a masked field "____-__-__".
// The caller sets Date() before exec() and reads it after OK; Cancel leaves it as it was.
// Modal, user-interface thread only.
class CEditDateDlg : public TemplateDialog {
    Q_OBJECT
public:
    explicit CEditDateDlg(QWidget* owner);

    void SetDate(const COleDateTime& date) { m_date = date; }
    [[nodiscard]] const COleDateTime& Date() const { return m_date; }

    // The date of the field's digit places ("YYYYMMDD", '_' where empty) at midnight, or
    // nothing when it names no day between 0100-01-01 and 9999-12-31.
    [[nodiscard]] static std::optional<COleDateTime> ParseDigits(const QString& digits);

    [[nodiscard]] MaskEdit& Field() { return m_field; }

    void accept() override; // OK: validates first

protected:
    void showEvent(QShowEvent* event) override;

private:
    COleDateTime m_date;
    MaskEdit m_field;
    bool m_initialised = false;
};

inline constexpr const char* InvalidDateText = "Please enter a valid date.";
