#include "setexifjpegtimestampdlg.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimeEdit>

#include "tsl/ui/panels/actionprompt.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/ui/panels/editdatedlg.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/clockface.h"

namespace {

constexpr int HandAnimationMs = 100;
constexpr double MinutesPerMark = 5.0; // minutes per unit of the clock's 0..12 scale
constexpr double FullCircleMinutes = 60.0;
const QString AmText = QStringLiteral("AM");
const QString PmText = QStringLiteral("PM");

// The hour hand's place for a time of day.
double HourHandValue(int hour, double minute) {
    double value = hour + minute / 60.0;
    if (value >= 12.0)
        value -= 12.0;
    return value;
}

// Tracked value to minute: 60 counts as 0.
double MinuteOf(double trackedValue) {
    const double minute = trackedValue * MinutesPerMark;
    return minute == FullCircleMinutes ? 0.0 : minute;
}

QDate DateOf(const COleDateTime& moment) {
    return QDate(moment.GetYear(), moment.GetMonth(), moment.GetDay());
}

} // namespace

// The calendar's texts (the weekday names, the month and the year) are never cut: where its
// area is narrower than the calendar needs with the font in use, it grows on both sides, as
// far as the room between the panel's edge and the clock allows.
void CSetExifJPEGTimestampDlg::FitCalendar(const QRect& area) {
    const int missing = m_calendar->minimumSizeHint().width() - area.width();
    if (missing <= 0)
        return;
    const int leftmost = 2;
    const int rightmost = ControlRect(SetExifControl::Clock).left() - 2;
    QRect fitted = area.adjusted(-(missing + 1) / 2, 0, missing / 2, 0);
    if (fitted.right() > rightmost)
        fitted.moveRight(rightmost);
    if (fitted.left() < leftmost)
        fitted.setLeft(leftmost);
    m_calendar->setGeometry(fitted);
}

CSetExifJPEGTimestampDlg::CSetExifJPEGTimestampDlg()
    : CBaseChangeDlg(Template::SetExifJPEG), m_clock(new ClockFace(this)),
      m_dateField(new QDateEdit(this)), m_timeField(new QTimeEdit(this)),
      m_calendar(new QCalendarWidget(this)),
      m_changeDate(ControlAs<QCheckBox>(SetExifControl::ChangeDate)),
      m_changeTime(ControlAs<QCheckBox>(SetExifControl::ChangeTime)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)),
      m_keepModified(ControlAs<QCheckBox>(PanelControl::KeepModified)) {
    ReplaceControl(SetExifControl::Clock, m_clock);
    ReplaceControl(SetExifControl::DateField, m_dateField);
    ReplaceControl(SetExifControl::TimeField, m_timeField);
    const QRect calendarArea = ControlRect(SetExifControl::CalendarPlaceholder);
    ReplaceControl(SetExifControl::Calendar, m_calendar);
    m_calendar->setGeometry(calendarArea);
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    FitCalendar(calendarArea);
    m_calendar->setAccessibleName(QStringLiteral("Calendar"));
    if (auto* days = m_calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview")))
        days->setAccessibleName(QStringLiteral("Calendar"));

    connect(m_clock, &ClockFace::trackStarted, this, &CSetExifJPEGTimestampDlg::OnClockStartTrack);
    connect(m_clock, &ClockFace::tracked, this, &CSetExifJPEGTimestampDlg::OnClockTrack);
    connect(m_clock, &ClockFace::trackFinished, this, &CSetExifJPEGTimestampDlg::OnClockTrack);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this,
            &CSetExifJPEGTimestampDlg::OnCalendarSelChanged);
    connect(m_timeField, &QTimeEdit::timeChanged, this,
            &CSetExifJPEGTimestampDlg::OnTimeFieldChanged);
    connect(m_dateField, &QDateEdit::dateChanged, this,
            &CSetExifJPEGTimestampDlg::OnDateFieldChanged);
    m_dateField->installEventFilter(this);
    if (QLineEdit* edit = m_dateField->findChild<QLineEdit*>())
        edit->installEventFilter(this);
    if (m_changeDate)
        connect(m_changeDate, &QCheckBox::clicked, this,
                &CSetExifJPEGTimestampDlg::UpdateEnabledStates);
    if (m_changeTime)
        connect(m_changeTime, &QCheckBox::clicked, this,
                &CSetExifJPEGTimestampDlg::UpdateEnabledStates);
    // Every change of the moment or of the parts written shows in the grid's "New date".
    for (QCheckBox* box : {m_changeDate, m_changeTime})
        if (box)
            connect(box, &QCheckBox::clicked, this, &CBaseChangeDlg::OnNewDateOptionChanged);
}

CSetExifJPEGTimestampDlg::~CSetExifJPEGTimestampDlg() = default;

bool CSetExifJPEGTimestampDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    SetRiskNoticeTexts();

    m_chosen = COleDateTime::GetCurrentTime();
    m_lastMinute = m_chosen.GetMinute();
    ShowTimeOnClock();

    m_dateField->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
    m_dateField->setCalendarPopup(false);
    m_dateField->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_dateField->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    // Hours and minutes only: the action always writes :00 seconds, so a second shown here
    // would be a second that is not written.
    m_timeField->setDisplayFormat(QStringLiteral("hh:mm AP"));
    m_timeField->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    GiveMomentToDateField();
    GiveMomentToTimeField();
    return true;
}

std::unique_ptr<CExecute> CSetExifJPEGTimestampDlg::CreateExecute(const DisplayList* files) {
    CSetJPEGExifExecute::Options options;
    options.chosen = m_chosen;
    options.changeDate = m_changeDate && m_changeDate->isChecked();
    options.changeTime = m_changeTime && m_changeTime->isChecked();
    options.agreed = m_agree && m_agree->isChecked();
    options.keepModified = m_keepModified && m_keepModified->isChecked();
    auto executor = std::make_unique<CSetJPEGExifExecute>(files, options);
    executor->SetStartPrompt(&CPanelStartPrompt::Instance());
    return executor;
}

void CSetExifJPEGTimestampDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    if (m_changeDate)
        m_changeDate->setChecked(settings->Read(RegistryValue::SetExifJPEG_DateOn) != 0);
    if (m_changeTime)
        m_changeTime->setChecked(settings->Read(RegistryValue::SetExifJPEG_TimeOn) != 0);
    if (m_agree)
        m_agree->setChecked(settings->Read(RegistryValue::SetExifJPEG_AgreeOn) == 1);
    if (m_keepModified)
        m_keepModified->setChecked(settings->Read(RegistryValue::SetExifJPEG_KeepModified) == 1);
    UpdateEnabledStates();
}

void CSetExifJPEGTimestampDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto write = [settings](const StoredValue& value, const QCheckBox* box) {
        settings->Write(value, box && box->isChecked() ? 1 : 0);
    };
    write(RegistryValue::SetExifJPEG_DateOn, m_changeDate);
    write(RegistryValue::SetExifJPEG_TimeOn, m_changeTime);
    write(RegistryValue::SetExifJPEG_AgreeOn, m_agree);
    write(RegistryValue::SetExifJPEG_KeepModified, m_keepModified);
}

void CSetExifJPEGTimestampDlg::UpdateEnabledStates() {
    const bool date = m_changeDate && m_changeDate->isChecked();
    const bool time = m_changeTime && m_changeTime->isChecked();
    m_calendar->setEnabled(date);
    m_dateField->setEnabled(date);
    m_clock->setEnabled(time);
    m_timeField->setEnabled(time);
}

void CSetExifJPEGTimestampDlg::ShowTimeOnClock() {
    const int hour = m_chosen.GetHour();
    const int minute = m_chosen.GetMinute();
    m_clock->SetMinuteHand(minute / MinutesPerMark, HandAnimationMs);
    m_clock->SetHourHand(HourHandValue(hour, minute), HandAnimationMs);
    m_beforeNoon = hour + minute / 60.0 < 12.0;
    m_clock->SetAmPmText(m_beforeNoon ? AmText : PmText);
}

void CSetExifJPEGTimestampDlg::GiveMomentToTimeField() {
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    const QSignalBlocker block(m_timeField);
    m_timeField->setTime(QTime(m_chosen.GetHour(), m_chosen.GetMinute(), m_chosen.GetSecond()));
}

void CSetExifJPEGTimestampDlg::GiveMomentToDateField() {
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    const QSignalBlocker block(m_dateField);
    m_dateField->setDate(DateOf(m_chosen));
}

void CSetExifJPEGTimestampDlg::OnClockStartTrack(double value) {
    m_lastMinute = MinuteOf(value);
}

void CSetExifJPEGTimestampDlg::OnClockTrack(double value) {
    const double newMinute = MinuteOf(value);
    int direction = 0;
    if (m_lastMinute <= 5 && newMinute >= 55)
        direction = -1; // passed 12 going backwards
    else if (m_lastMinute >= 55 && newMinute <= 5)
        direction = 1;
    m_lastMinute = newMinute;

    int hour = m_chosen.GetHour() + direction; // GetHour is -1 for an invalid moment
    if (hour < 0)
        hour = 23;
    else if (hour > 23)
        hour = 0;
    m_chosen = COleDateTime(m_chosen.GetYear(), m_chosen.GetMonth(), m_chosen.GetDay(), hour,
                            static_cast<int>(newMinute), m_chosen.GetSecond());
    GiveMomentToTimeField();

    m_clock->SetHourHand(HourHandValue(hour, newMinute), HandAnimationMs);
    m_beforeNoon = hour + newMinute / 60.0 < 12.0;
    m_clock->SetAmPmText(m_beforeNoon ? AmText : PmText);
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnTimeFieldChanged() {
    const QTime time = m_timeField->time();
    m_chosen = COleDateTime(m_chosen.GetYear(), m_chosen.GetMonth(), m_chosen.GetDay(), time.hour(),
                            time.minute(), time.second());
    ShowTimeOnClock();
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnCalendarSelChanged() {
    const QDate day = m_calendar->selectedDate();
    m_chosen = COleDateTime(day.year(), day.month(), day.day(), m_chosen.GetHour(),
                            m_chosen.GetMinute(), m_chosen.GetSecond());
    GiveMomentToDateField();
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnDateFieldChanged() {
    const QDate day = m_dateField->date();
    m_chosen = COleDateTime(day.year(), day.month(), day.day(), m_chosen.GetHour(),
                            m_chosen.GetMinute(), m_chosen.GetSecond());
    OnNewDateOptionChanged();
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    const QSignalBlocker block(m_calendar);
    m_calendar->setSelectedDate(DateOf(m_chosen));
}

void CSetExifJPEGTimestampDlg::EditDate() {
    CEditDateDlg dialog(this);
    const QDate shown = m_dateField->date();
    dialog.SetDate(COleDateTime(shown.year(), shown.month(), shown.day(), 0, 0, 0));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const COleDateTime entered = dialog.Date();
    if (entered.GetStatus() != COleDateTime::valid)
        return;
    {
        const QSignalBlocker block(m_dateField);
        m_dateField->setDate(DateOf(entered));
    }
    OnDateFieldChanged();
}

bool CSetExifJPEGTimestampDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && m_dateField->isEnabled() &&
        (watched == m_dateField || watched->parent() == m_dateField)) {
        EditDate();
        return true;
    }
    return CBaseChangeDlg::eventFilter(watched, event);
}
