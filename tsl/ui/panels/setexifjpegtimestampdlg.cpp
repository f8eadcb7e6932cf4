/*
 * Edits one moment, m_chosen, through four views: the calendar, the date field, the clock and the
 * time field. A change in one view rebuilds m_chosen from the new part and the parts it already
 * had, updates the view beside it, and calls OnNewDateOptionChanged so that the grid follows.
 * Signal blockers on the calendar and the two fields keep such an update from returning as a
 * second edit. CreateExecute passes the moment on with the check boxes, the step and the zone.
 */
#include "setexifjpegtimestampdlg.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QToolButton>
#include <QSignalBlocker>
#include <QTimeEdit>

#include "tsl/ui/panels/actionprompt.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/ui/panels/editdatedlg.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/ui/clockface.h"
#include "tsl/ui/durationedit.h"

namespace {

constexpr int HandAnimationMs = 100;
constexpr double MinutesPerMark = 5.0; // minutes per unit of the clock's 0..12 scale
constexpr double FullCircleMinutes = 60.0;
const QString AmText = QStringLiteral("AM");
const QString PmText = QStringLiteral("PM");

// The hour hand's place for a time of day.
double HourHandValue(int hour, double minute) {
    // 15:30 gives 15.5 and then 3.5, halfway between 3 and 4; 12:00 gives 0.
    double value = hour + minute / 60.0;
    if (value >= 12.0)
        value -= 12.0;
    return value;
}

// Tracked value to minute: 60 counts as 0.
double MinuteOf(double trackedValue) {
    // A tracked 3.0 is minute 15, and 12.0 gives 60, which becomes 0.
    const double minute = trackedValue * MinutesPerMark;
    return minute == FullCircleMinutes ? 0.0 : minute;
}

// An invalid moment has no day to give, so the callers check the status first.
QDate DateOf(const COleDateTime& moment) {
    return QDate(moment.GetYear(), moment.GetMonth(), moment.GetDay());
}

// The user's short date format with the year in full, since dates of every century are set.
QString DateFieldFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // The look-behind and look-ahead match exactly two y's: "dd.MM.yy" becomes "dd.MM.yyyy", and a
    // format that already has "yyyy" stays as it is.
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    format.replace(shortYear, QStringLiteral("yyyy"));
    return format;
}

// The user's short time format (12 or 24 hours as is the custom there), hours and minutes
// only: the action always writes :00 seconds, so a second shown would be one not written.
QString TimeFieldFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The separator goes together with the seconds: "HH:mm:ss" becomes "HH:mm".
    static const QRegularExpression seconds(QStringLiteral("[:.]?ss?"));
    format.remove(seconds);
    return format.trimmed();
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
    // The halves are rounded so that they add up to the missing width: 5 missing pixels give 3 on
    // the left and 2 on the right.
    QRect fitted = area.adjusted(-(missing + 1) / 2, 0, missing / 2, 0);
    // Moving the right edge keeps the width, so the calendar slides away from the clock.
    if (fitted.right() > rightmost)
        fitted.moveRight(rightmost);
    // Unlike moveRight, setLeft moves one edge, so the calendar becomes narrower here if the room
    // is too small. This has to follow the step above, which can push the left edge out.
    if (fitted.left() < leftmost)
        fitted.setLeft(leftmost);
    m_calendar->setGeometry(fitted);
}

// The controls created here have the panel as their parent, which deletes them. The check boxes
// taken from the template may be null and are tested before use.
CSetExifJPEGTimestampDlg::CSetExifJPEGTimestampDlg()
    : CBaseChangeDlg(Template::SetExifJPEG), m_clock(new ClockFace(this)),
      m_dateField(new QDateEdit(this)), m_timeField(new QTimeEdit(this)),
      m_calendar(new QCalendarWidget(this)),
      m_changeDate(ControlAs<QCheckBox>(SetExifControl::ChangeDate)),
      m_changeTime(ControlAs<QCheckBox>(SetExifControl::ChangeTime)),
      m_agree(ControlAs<QCheckBox>(PanelControl::Agreement)),
      m_keepModified(ControlAs<QCheckBox>(PanelControl::KeepModified)),
      m_stepOn(new QCheckBox(QStringLiteral("One step apart:"), this)),
      m_step(new DurationEdit(this)), m_zone(ControlAs<QCheckBox>(PanelControl::ZoneOn),
                                             ControlAs<QComboBox>(PanelControl::ZoneList)) {
    m_zone.Setup();
    m_zone.OnChanged(this, &CBaseChangeDlg::OnNewDateOptionChanged);
    ReplaceControl(SetExifControl::Clock, m_clock);
    ReplaceControl(SetExifControl::DateField, m_dateField);
    ReplaceControl(SetExifControl::TimeField, m_timeField);
    // The calendar gets the placeholder's area and not the place of the control it replaces, so
    // its geometry is set after ReplaceControl.
    const QRect calendarArea = ControlRect(SetExifControl::CalendarPlaceholder);
    ReplaceControl(SetExifControl::Calendar, m_calendar);
    m_calendar->setGeometry(calendarArea);
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Hiding the week numbers makes the calendar's minimum width smaller, so the fitting comes
    // after that.
    FitCalendar(calendarArea);
    m_calendar->setAccessibleName(QStringLiteral("Calendar"));
    // The calendar's own parts are named for assistive technology (its arrows show pictures
    // only).
    const std::pair<const char*, const char*> calendarParts[] = {
        {"qt_calendar_calendarview", "Calendar"}, {"qt_calendar_prevmonth", "Previous month"},
        {"qt_calendar_nextmonth", "Next month"},  {"qt_calendar_monthbutton", "Month"},
        {"qt_calendar_yearbutton", "Year"},       {"qt_calendar_yearedit", "Year"}};
    // The parts are found by the object names Qt gives them; a name that isn't found is passed
    // over.
    for (const auto& [part, name] : calendarParts)
        if (auto* w = m_calendar->findChild<QWidget*>(QString::fromLatin1(part)))
            w->setAccessibleName(QString::fromLatin1(name));
    m_clock->setAccessibleName(QStringLiteral("Clock"));

    // The start of a drag only records the minute. Moves and the end of the drag share
    // OnClockTrack, so the final position is taken over like the others.
    connect(m_clock, &ClockFace::trackStarted, this, &CSetExifJPEGTimestampDlg::OnClockStartTrack);
    connect(m_clock, &ClockFace::tracked, this, &CSetExifJPEGTimestampDlg::OnClockTrack);
    connect(m_clock, &ClockFace::trackFinished, this, &CSetExifJPEGTimestampDlg::OnClockTrack);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this,
            &CSetExifJPEGTimestampDlg::OnCalendarSelChanged);
    connect(m_timeField, &QTimeEdit::timeChanged, this,
            &CSetExifJPEGTimestampDlg::OnTimeFieldChanged);
    connect(m_dateField, &QDateEdit::dateChanged, this,
            &CSetExifJPEGTimestampDlg::OnDateFieldChanged);
    for (QDateTimeEdit* field :
         {static_cast<QDateTimeEdit*>(m_dateField), static_cast<QDateTimeEdit*>(m_timeField)}) {
        // Both the field and its inner line edit are watched, because clicks land on the line edit
        // while key presses go to the field that has the focus. The eventFilter method treats the
        // two as one.
        field->installEventFilter(this);
        if (QLineEdit* edit = field->findChild<QLineEdit*>())
            edit->installEventFilter(this);
    }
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
    PlaceStepRow();
}

// "One step apart" and its step, on a row of their own under the box that keeps modified
// dates.
void CSetExifJPEGTimestampDlg::PlaceStepRow() {
    m_stepOn->setObjectName(QStringLiteral("StepOn"));
    m_stepOn->setToolTip(QStringLiteral(
        "The files get the chosen date plus 0, 1, 2... steps in list order, so that scanned "
        "prints keep their order in every program that sorts by date"));
    m_step->setObjectName(QStringLiteral("Step"));
    m_step->setAccessibleName(QStringLiteral("Step between one file and the next"));
    const QRect keep = ControlRect(PanelControl::KeepModified);
    const int gap = MapDialogRect(QRect(0, 0, 4, 3)).height();
    const int rowTop = keep.bottom() + 1 + gap;
    const int rowHeight = std::max(m_step->sizeHint().height(), m_stepOn->sizeHint().height());
    // With the box above ending at 199, a gap of 5 and a row 20 high, 25 pixels are opened from
    // 200 on and the new row takes 205 to 224.
    OpenRows(keep.bottom() + 1, rowHeight + gap);
    m_stepOn->setGeometry(keep.left(), rowTop, m_stepOn->sizeHint().width(), rowHeight);
    m_step->setGeometry(keep.left() + m_stepOn->sizeHint().width() +
                            MapDialogRect(QRect(0, 0, 4, 0)).width(),
                        rowTop, m_step->sizeHint().width(), rowHeight);
    // The toggled signal also follows setChecked, so loading a different state from the settings
    // enables the field and refreshes the new dates as a click would.
    connect(m_stepOn, &QCheckBox::toggled, this, [this](bool on) {
        m_step->setEnabled(on);
        OnNewDateOptionChanged();
    });
    connect(m_step, &DurationEdit::valueChanged, this, [this] {
        // While the box is unticked CreateExecute passes a step of 0, so a changed value makes no
        // difference to the dates.
        if (m_stepOn->isChecked())
            OnNewDateOptionChanged();
    });
    m_step->setEnabled(false);
}

CSetExifJPEGTimestampDlg::~CSetExifJPEGTimestampDlg() = default;

bool CSetExifJPEGTimestampDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    SetRiskNoticeTexts();

    // The moment starts at the present time and isn't among the stored settings. It has to be set
    // before the calls below that show it.
    m_chosen = COleDateTime::GetCurrentTime();
    m_lastMinute = m_chosen.GetMinute();
    ShowTimeOnClock();

    const QLocale locale;
    m_dateField->setDisplayFormat(DateFieldFormat(locale));
    m_dateField->setCalendarPopup(false);
    m_dateField->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // These are the limits CEditDateDlg accepts as well, so a date entered there fits into this
    // field.
    m_dateField->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    m_timeField->setDisplayFormat(TimeFieldFormat(locale));
    m_timeField->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // The fields are filled after their formats and range are set. The calendar needs no call, as
    // a new QCalendarWidget starts on the current date.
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
    // The field keeps its value while the box is unticked, but the executor then gets 0.
    options.stepSeconds = m_stepOn->isChecked() ? SpanToWholeSeconds(m_step->Value()) : 0;
    options.zoneSeconds = m_zone.Zone();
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
    // Agreement needs exactly 1, whereas the date and time boxes above accept any value other than
    // 0.
    if (m_agree)
        m_agree->setChecked(settings->Read(RegistryValue::SetExifJPEG_AgreeOn) == 1);
    if (m_keepModified)
        m_keepModified->setChecked(settings->Read(RegistryValue::SetExifJPEG_KeepModified) == 1);
    // The store holds seconds and the field holds days: 3600 becomes 3600 / 86400, about 0.0417.
    // The value is set before its box, so a refresh started by the box already sees the loaded
    // step.
    m_step->SetValue(settings->Read(RegistryValue::SetExifJPEG_Step) / 86400.0);
    m_stepOn->setChecked(settings->Read(RegistryValue::SetExifJPEG_StepOn) == 1);
    // The toggled signal stays silent when the box already has the loaded state, so the field is
    // set here in any case.
    m_step->setEnabled(m_stepOn->isChecked());
    m_zone.Load(*settings, RegistryValue::SetExifJPEG_ZoneOn,
                RegistryValue::SetExifJPEG_ZoneMinutes);
    // UpdateEnabledStates is connected to clicked, which setChecked doesn't emit, so it has to be
    // called here.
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
    write(RegistryValue::SetExifJPEG_StepOn, m_stepOn);
    // The field holds at most a 32-bit count of seconds either way: it fits.
    settings->Write(RegistryValue::SetExifJPEG_Step,
                    static_cast<int>(SpanToWholeSeconds(m_step->Value())));
    m_zone.Save(*settings, RegistryValue::SetExifJPEG_ZoneOn,
                RegistryValue::SetExifJPEG_ZoneMinutes);
}

// The date box governs the calendar and the date field, the time box the clock and the time field.
// A missing box counts as unticked and leaves its pair disabled.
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
    // Minute 20 is mark 4 on the clock's scale of 0 to 12.
    m_clock->SetMinuteHand(minute / MinutesPerMark, HandAnimationMs);
    m_clock->SetHourHand(HourHandValue(hour, minute), HandAnimationMs);
    ShowAmPm(hour, minute);
}

void CSetExifJPEGTimestampDlg::ShowAmPm(int hour, int minute) {
    // 0:00 and 11:59 count as AM, 12:00 as PM.
    m_beforeNoon = hour + minute / 60.0 < 12.0;
    m_clock->SetAmPmText(m_beforeNoon ? AmText : PmText);
    // What the hands show, in words, for assistive technology.
    m_clock->setAccessibleDescription(
        QLocale().toString(QTime(hour, minute), TimeFieldFormat(QLocale())));
}

void CSetExifJPEGTimestampDlg::GiveMomentToTimeField() {
    // An invalid moment leaves the field showing its last time.
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    // Without the blocker, setTime would call OnTimeFieldChanged, which sets both hands again
    // through ShowTimeOnClock, even in the middle of a drag on the clock.
    const QSignalBlocker block(m_timeField);
    m_timeField->setTime(QTime(m_chosen.GetHour(), m_chosen.GetMinute(), m_chosen.GetSecond()));
}

void CSetExifJPEGTimestampDlg::GiveMomentToDateField() {
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    // Without the blocker, a day picked in the calendar would come back through OnDateFieldChanged
    // and refresh the grid twice.
    const QSignalBlocker block(m_dateField);
    m_dateField->setDate(DateOf(m_chosen));
}

void CSetExifJPEGTimestampDlg::OnClockStartTrack(double value) {
    // A time typed into the field doesn't update m_lastMinute. Starting from the drag's own
    // position keeps an old 58 followed by a drag from 2 from being taken for a pass over 12.
    m_lastMinute = MinuteOf(value);
}

void CSetExifJPEGTimestampDlg::OnClockTrack(double value) {
    const double newMinute = MinuteOf(value);
    int direction = 0;
    // Both positions must lie within five minutes of the top to count as a pass. At 10:58 a move
    // to minute 2 gives 11:02, and from there a move to 57 gives 10:57; a jump from 40 to 10
    // changes the minutes alone.
    if (m_lastMinute <= 5 && newMinute >= 55)
        direction = -1; // passed 12 going backwards
    else if (m_lastMinute >= 55 && newMinute <= 5)
        direction = 1;
    m_lastMinute = newMinute;

    int hour = m_chosen.GetHour() + direction; // GetHour is -1 for an invalid moment
    // The hour wraps within the same day: going forward from 23:58 to minute 2 gives 0:02 and
    // leaves the date as it was.
    if (hour < 0)
        hour = 23;
    else if (hour > 23)
        hour = 0;
    // The moment takes whole minutes, so 17.6 becomes 17, while the hour hand below follows the
    // fraction.
    m_chosen = COleDateTime(m_chosen.GetYear(), m_chosen.GetMonth(), m_chosen.GetDay(), hour,
                            static_cast<int>(newMinute), m_chosen.GetSecond());
    GiveMomentToTimeField();

    // The minute hand isn't set here, since the tracked value is already its position.
    m_clock->SetHourHand(HourHandValue(hour, newMinute), HandAnimationMs);
    ShowAmPm(hour, static_cast<int>(newMinute));
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnTimeFieldChanged() {
    const QTime time = m_timeField->time();
    // The day stays as it was; hour, minute and second come from the field.
    m_chosen = COleDateTime(m_chosen.GetYear(), m_chosen.GetMonth(), m_chosen.GetDay(), time.hour(),
                            time.minute(), time.second());
    ShowTimeOnClock();
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnCalendarSelChanged() {
    const QDate day = m_calendar->selectedDate();
    m_chosen = COleDateTime(day.year(), day.month(), day.day(), m_chosen.GetHour(),
                            m_chosen.GetMinute(), m_chosen.GetSecond());
    // The field is updated under a blocker, so the refresh below is the only one for this
    // selection.
    GiveMomentToDateField();
    OnNewDateOptionChanged();
}

void CSetExifJPEGTimestampDlg::OnDateFieldChanged() {
    const QDate day = m_dateField->date();
    m_chosen = COleDateTime(day.year(), day.month(), day.day(), m_chosen.GetHour(),
                            m_chosen.GetMinute(), m_chosen.GetSecond());
    // This stands before the status check, so the grid also follows when the new moment is
    // invalid.
    OnNewDateOptionChanged();
    if (m_chosen.GetStatus() != COleDateTime::valid)
        return;
    // Without the blocker, selecting the day would run OnCalendarSelChanged and refresh the grid a
    // second time.
    const QSignalBlocker block(m_calendar);
    m_calendar->setSelectedDate(DateOf(m_chosen));
}

void CSetExifJPEGTimestampDlg::EditDate() {
    CEditDateDlg dialog(this);
    const QDate shown = m_dateField->date();
    // The dialog deals in days at midnight. The time of day isn't lost, because OnDateFieldChanged
    // takes it from m_chosen.
    dialog.SetDate(COleDateTime(shown.year(), shown.month(), shown.day(), 0, 0, 0));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const COleDateTime entered = dialog.Date();
    if (entered.GetStatus() != COleDateTime::valid)
        return;
    {
        // The field's signal is held back and its handler is called directly below, so it runs
        // once even if the entered day equals the one shown, when dateChanged would not be
        // emitted.
        const QSignalBlocker block(m_dateField);
        m_dateField->setDate(DateOf(entered));
    }
    OnDateFieldChanged();
}

// The first letter of the locale's morning or afternoon text (any case) typed in the AM/PM
// part of the Time field: the time moves into that half of the day at once.
bool CSetExifJPEGTimestampDlg::TakeAmPmKey(const QString& typed) {
    // Keys without text, such as the arrows, are left to the field.
    if (typed.size() != 1)
        return false;
    const QLocale locale = m_timeField->locale();
    const auto startsWith = [&typed](const QString& text) {
        return !text.isEmpty() && text.front().toCaseFolded() == typed.front().toCaseFolded();
    };
    // The afternoon text is tested first, so it wins where both texts begin with the same letter.
    const bool afternoon = startsWith(locale.pmText());
    if (!afternoon && !startsWith(locale.amText()))
        return false;
    const QTime time = m_timeField->time();
    // The time moves only if it lies in the other half of the day, so it can't run past midnight:
    // "p" turns 3:20 into 15:20, and a second "p" changes nothing. The field's signals aren't
    // blocked here, so OnTimeFieldChanged carries the new time to m_chosen and the clock.
    if (afternoon != (time.hour() >= 12))
        m_timeField->setTime(time.addSecs(afternoon ? 12 * 3600 : -12 * 3600));
    // With the part selected again, the next letter typed is also taken as a choice of AM or PM.
    m_timeField->setSelectedSection(QDateTimeEdit::AmPmSection);
    return true;
}

// Lists the date controls and then the time controls, leaving out missing check boxes so that the
// result holds no null pointers.
std::vector<QWidget*> CSetExifJPEGTimestampDlg::LeadingParts() const {
    std::vector<QWidget*> parts;
    for (QWidget* w : {static_cast<QWidget*>(m_changeDate), static_cast<QWidget*>(m_calendar),
                       static_cast<QWidget*>(m_dateField), static_cast<QWidget*>(m_changeTime),
                       static_cast<QWidget*>(m_clock), static_cast<QWidget*>(m_timeField)})
        if (w)
            parts.push_back(w);
    return parts;
}

bool CSetExifJPEGTimestampDlg::eventFilter(QObject* watched, QEvent* event) {
    // A click into a field selects the part clicked (day, month, year, hour...), so that what
    // is typed next replaces it; the AM/PM part takes a typed "A" or "P" over what it shows.
    for (QDateTimeEdit* field :
         {static_cast<QDateTimeEdit*>(m_dateField), static_cast<QDateTimeEdit*>(m_timeField)}) {
        // An event may come from the field itself or from the line edit inside it.
        const bool onField = watched == field || watched->parent() == field;
        if (!onField)
            continue;
        const QLineEdit* edit = field->findChild<QLineEdit*>();
        // Text the user has just marked with the mouse stays marked; the part is selected only
        // when nothing is.
        const bool selected = edit && edit->hasSelectedText();
        if (event->type() == QEvent::MouseButtonRelease && !selected)
            field->setSelectedSection(field->currentSection());
        else if (event->type() == QEvent::KeyPress && field == m_timeField &&
                 field->currentSection() == QDateTimeEdit::AmPmSection &&
                 TakeAmPmKey(static_cast<QKeyEvent*>(event)->text()))
            return true;
    }
    // A double click in the date field opens the typed entry, but not while the date box is off
    // and the field disabled. Returning true keeps the event from the field itself.
    if (event->type() == QEvent::MouseButtonDblClick && m_dateField->isEnabled() &&
        (watched == m_dateField || watched->parent() == m_dateField)) {
        EditDate();
        return true;
    }
    return CBaseChangeDlg::eventFilter(watched, event);
}
