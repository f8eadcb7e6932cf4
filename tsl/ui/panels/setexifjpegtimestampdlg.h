#pragma once

#include <memory>

#include "platform/oledatetime.h"
#include "tsl/ui/panels/basechangedlg.h"
#include "tsl/ui/panels/zonefield.h"
#include "tsl/resources/setexifjpegcontrols.h"

class ClockFace;
class DurationEdit;
class QCalendarWidget;
class QCheckBox;
class QDateEdit;
class QTimeEdit;

// The panel of "Set JPEG EXIF Timestamp": the moment to write, chosen on a month calendar
// or in the Date field (date part) and on the clock face or in the Time field (time part),
// the two boxes that say which parts are written, and the agreement box. The clock's minute
// hand can be dragged; passing 12 moves the hour, never the day. With "One step apart" the
// files get the moment plus 0, 1, 2... steps in list order (scanned prints keep their order).
// User-interface thread only.
class CSetExifJPEGTimestampDlg : public CBaseChangeDlg {
    Q_OBJECT
public:
    CSetExifJPEGTimestampDlg();
    ~CSetExifJPEGTimestampDlg() override;

    bool OnInitDialog() override;
    [[nodiscard]] std::unique_ptr<CExecute> CreateExecute(const DisplayList* files) override;
    void LoadSettings() override;
    void SaveSettings() override;

    [[nodiscard]] const COleDateTime& ChosenMoment() const { return m_chosen; }
    [[nodiscard]] bool BeforeNoon() const { return m_beforeNoon; }

    [[nodiscard]] ClockFace* Clock() const { return m_clock; }
    [[nodiscard]] QDateEdit* DateField() const { return m_dateField; }
    [[nodiscard]] QTimeEdit* TimeField() const { return m_timeField; }
    [[nodiscard]] QCalendarWidget* Calendar() const { return m_calendar; }
    // "One step apart": the box and the step between one file and the next.
    [[nodiscard]] QCheckBox* StepOn() const { return m_stepOn; }
    [[nodiscard]] DurationEdit* Step() const { return m_step; }

    // Opens "Edit date" preset to the Date field's date; OK gives the date to the Date field
    // and updates the moment from it. What a double click on the Date field does.
    void EditDate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The date column (its box, the calendar, the Date field), then the time column.
    [[nodiscard]] std::vector<QWidget*> LeadingParts() const override;

private:
    void FitCalendar(const QRect& area);
    void OnClockStartTrack(double value);
    void OnClockTrack(double value);
    void OnCalendarSelChanged();
    void OnTimeFieldChanged();
    void OnDateFieldChanged();
    void UpdateEnabledStates();
    void ShowTimeOnClock();
    void ShowAmPm(int hour, int minute);
    bool TakeAmPmKey(const QString& typed);
    void GiveMomentToTimeField();
    void GiveMomentToDateField();
    void PlaceStepRow();

    ClockFace* m_clock;
    QDateEdit* m_dateField;
    QTimeEdit* m_timeField;
    bool m_beforeNoon = true;
    COleDateTime m_chosen;
    QCalendarWidget* m_calendar;
    double m_lastMinute = 0;
    QCheckBox* m_changeDate;
    QCheckBox* m_changeTime;
    QCheckBox* m_agree;
    QCheckBox* m_keepModified; // "Keep the files' modified dates"
    QCheckBox* m_stepOn;
    DurationEdit* m_step;
    ZoneField m_zone; // the zone the chosen date is in
};
