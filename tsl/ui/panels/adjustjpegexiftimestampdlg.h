#pragma once

#include <memory>

#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/ui/panels/zonefield.h"
#include "tsl/resources/adjustjpegexifcontrols.h"

class DurationEdit;
class QCheckBox;
class QLabel;
class QRadioButton;

// The panel of "Adjust JPEG EXIF timestamp": the span (days, hours, minutes, seconds),
// "Add time" or "Remove time", and the agreement box. The span is kept and used as a whole
// number of seconds. The field's sign and the radio buttons combine (Remove with a span
// that goes backwards shifts forwards), so the shift that results is said in words next to
// the field. User-interface thread only.
class CAdjustJpegExifTimestampDlg : public CBaseChangeDlg {
    Q_OBJECT
public:
    CAdjustJpegExifTimestampDlg();

    bool OnInitDialog() override;
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override;
    void LoadSettings() override;
    void SaveSettings() override;

    [[nodiscard]] DurationEdit* Duration() const { return m_duration; }
    // "Shifts every date forwards by 1 h 30 min" (or backwards), as a run would shift.
    [[nodiscard]] QLabel* ShiftText() const { return m_shiftText; }

private:
    // The span that a run applies: whole seconds, positive forwards.
    [[nodiscard]] double SignedSpanSeconds() const;
    void OnSpanChanged();

    DurationEdit* m_duration;
    QLabel* m_shiftText;
    QRadioButton* m_add;
    QRadioButton* m_remove;
    QCheckBox* m_agree;
    QCheckBox* m_keepModified; // "Keep the files' modified dates"
    ZoneField m_zone;          // the zone the shifted dates are said to be in
};
