#pragma once

#include <memory>
#include <optional>

#include "platform/oledatetime.h"
#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/ui/panels/zonefield.h"
#include "tsl/resources/adjustjpegexifcontrols.h"

class DurationEdit;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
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

    void ListedFilesChanged(const DisplayList* files) override;
    // The reference photo's parts: the box that turns it on, the listed files to pick from
    // (each item's data is its path), the date and time it should show, and what it shows now
    // (or why it can't be used).
    [[nodiscard]] QCheckBox* UseReference() const { return m_useReference; }
    [[nodiscard]] QComboBox* ReferenceFile() const { return m_referenceFile; }
    [[nodiscard]] QDateTimeEdit* ReferenceMoment() const { return m_referenceMoment; }
    [[nodiscard]] QLabel* ReferenceNote() const { return m_referenceNote; }

private:
    // The span that a run applies: whole seconds, positive forwards.
    [[nodiscard]] double SignedSpanSeconds() const;
    void OnSpanChanged();
    void PlaceReferenceRows();
    // Reads the picked reference's capture date again (ExifTool) and says what it shows.
    void ReadReference();
    // A reference picked (or turned on): read, and its moment preset to what it shows.
    void OnReferencePicked();
    // Puts the reference's span into the span fields and says what the reference shows.
    void ShowReferenceSpan(bool tellHost);
    void UpdateReferenceStates();

    DurationEdit* m_duration;
    QLabel* m_shiftText;
    QRadioButton* m_add;
    QRadioButton* m_remove;
    QCheckBox* m_agree;
    QCheckBox* m_keepModified; // "Keep the files' modified dates"
    QCheckBox* m_useReference;
    QComboBox* m_referenceFile;
    QLabel* m_shouldShow; // "should show"
    QDateTimeEdit* m_referenceMoment;
    QLabel* m_referenceNote;
    // The capture date the picked reference shows, when it has one.
    std::optional<COleDateTime::Fields> m_referenceShown;
    ZoneField m_zone; // the zone the shifted dates are said to be in
};
