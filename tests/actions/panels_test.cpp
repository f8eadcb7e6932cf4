// The four option panels on real widgets (offscreen): first-start defaults, settings stored
// and restored across a switch away and back, the clock face drag, the calendar and the
// Date field, the duration field's whole seconds, and the refusals before a run.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "modalwatch.h"
#include "testsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/actions/copyfilecreationdate.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/ui/panels/copyraworjpegdlg.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"
#include "tsl/ui/panels/editdatedlg.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/clockface.h"
#include "tsl/ui/durationedit.h"

namespace {

using actionfixtures::TextOfModal;
using testsupport::ScopedSettings;
using testsupport::ScopedTimeZone;

// A panel as the main dialog makes it: built, initialised, shown.
template <typename Panel> Panel* OpenPanel() {
    // Nothing owns the new panel here: it lives until ClosePanel has it delete itself, so a test
    // pairs the two calls. Settings a test wants the panel to start with must be stored before
    // this point.
    auto* panel = new Panel();
    panel->OnInitDialog();
    panel->show();
    return panel;
}

// What the main dialog does when the user picks another action: the panel saves its
// options and deletes itself.
void ClosePanel(CBaseChangeDlg* panel) {
    // The options are written during this call, so a test reads the stored values after it, unless
    // the control saves at once.
    panel->DestroyWindow();
    // No event loop runs between the steps of a test, so the deferred delete would stay in the
    // queue. Sending it by hand destroys the panel now, and the caller's pointer is dangling from
    // here on until it is assigned again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds a control by its id and casts it to the widget type the test needs. A missing control or a
// wrong type is recorded as a failure, but the null pointer is still returned, because the ASSERT
// macros cannot be used in a function that returns a value.
template <typename T> T* Ctl(const TemplateDialog& dlg, int id) {
    T* widget = dlg.ControlAs<T>(id);
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

// Reads the setting from the store by its name and not from a panel, so a test sees what was
// really written. Check boxes and radio buttons come back as 0 or 1.
int Stored(const StoredValue& value) {
    return Registry().ReadInt(value.Name());
}

// Both scopes are members, so they are in force before SetUp and the test body run and end only
// after TearDown. A panel therefore opens, saves and closes inside them.
class PanelTest : public ::testing::Test {
protected:
    ScopedSettings settings;
    ScopedTimeZone zone{"Europe/Berlin"};
};

// --- first start ---------------------------------------------------------------------

TEST_F(PanelTest, FirstStartShowsEachPanelsDefaults) {
    auto* set = OpenPanel<CSetExifJPEGTimestampDlg>();
    EXPECT_TRUE(Ctl<QCheckBox>(*set, SetExifControl::ChangeDate)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(*set, SetExifControl::ChangeTime)->isChecked());
    EXPECT_FALSE(Ctl<QCheckBox>(*set, PanelControl::Agreement)->isChecked());
    EXPECT_TRUE(set->Calendar()->isEnabled());
    EXPECT_TRUE(set->Clock()->isEnabled());
    // The moment must be valid as soon as the panel is open, before the user has touched the
    // calendar, the clock or a field.
    EXPECT_EQ(set->ChosenMoment().GetStatus(), COleDateTime::valid);
    EXPECT_EQ(Ctl<QLabel>(*set, PanelControl::RiskNotice)->text(),
              QString::fromUtf8(PanelText::RiskNotice));
    ClosePanel(set);

    auto* copyRaw = OpenPanel<CCopyRawOrJPEGDlg>();
    for (int id : {CopyRawControl::UtcToLocal, CopyRawControl::ChangeModified,
                   CopyRawControl::ChangeAccessed})
        EXPECT_FALSE(Ctl<QCheckBox>(*copyRaw, id)->isChecked()) << id;
    ClosePanel(copyRaw);

    auto* copyFile = OpenPanel<CCopyFileCreationDateToExifDlg>();
    EXPECT_TRUE(Ctl<QRadioButton>(*copyFile, CopyFileDateControl::UseCreated)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(*copyFile, CopyFileDateControl::UseModified)->isChecked());
    EXPECT_FALSE(Ctl<QCheckBox>(*copyFile, PanelControl::Agreement)->isChecked());
    ClosePanel(copyFile);

    auto* adjust = OpenPanel<CAdjustJpegExifTimestampDlg>();
    // Zero is the starting value but not one that can be run: AdjustRefusesAZeroSpanWhicheverWay
    // shows the start check turning it down.
    EXPECT_EQ(adjust->Duration()->Value(), 0.0);
    EXPECT_TRUE(Ctl<QRadioButton>(*adjust, AdjustControl::AddTime)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(*adjust, AdjustControl::RemoveTime)->isChecked());
    EXPECT_FALSE(Ctl<QCheckBox>(*adjust, PanelControl::Agreement)->isChecked());
    ClosePanel(adjust);
}

// --- switching away and back -----------------------------------------------------------

TEST_F(PanelTest, OptionsSurviveSwitchingAwayAndBack) {
    auto* set = OpenPanel<CSetExifJPEGTimestampDlg>();
    // click() is used instead of setChecked() because it also emits clicked(), as a user's click
    // does. The box starts ticked, so one click clears it, and the calendar and the Date field
    // must go grey with it.
    Ctl<QCheckBox>(*set, SetExifControl::ChangeDate)->click();
    Ctl<QCheckBox>(*set, PanelControl::Agreement)->click();
    EXPECT_FALSE(set->Calendar()->isEnabled());
    EXPECT_FALSE(set->DateField()->isEnabled());
    ClosePanel(set);
    // One box was cleared, one left alone and one ticked, so the expected 0, 1, 1 shows that
    // closing also stores an option the user never touched.
    EXPECT_EQ(Stored(RegistryValue::SetExifJPEG_DateOn), 0);
    EXPECT_EQ(Stored(RegistryValue::SetExifJPEG_TimeOn), 1);
    EXPECT_EQ(Stored(RegistryValue::SetExifJPEG_AgreeOn), 1);
    set = OpenPanel<CSetExifJPEGTimestampDlg>();
    EXPECT_FALSE(Ctl<QCheckBox>(*set, SetExifControl::ChangeDate)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(*set, SetExifControl::ChangeTime)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(*set, PanelControl::Agreement)->isChecked());
    EXPECT_FALSE(set->Calendar()->isEnabled()); // follows the restored box
    EXPECT_FALSE(set->DateField()->isEnabled());
    EXPECT_TRUE(set->TimeField()->isEnabled());
    ClosePanel(set);

    auto* copyRaw = OpenPanel<CCopyRawOrJPEGDlg>();
    Ctl<QCheckBox>(*copyRaw, CopyRawControl::UtcToLocal)->click();
    EXPECT_EQ(Stored(RegistryValue::CopyRawOrJPEG_ConvertFromUtf8ToLocal), 1); // saved at once
    Ctl<QCheckBox>(*copyRaw, CopyRawControl::ChangeAccessed)->click();
    EXPECT_EQ(Stored(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate),
              0); // stored with the UTC click, not again
    ClosePanel(copyRaw);
    // Closing writes the boxes as they stand now: the accessed box, ticked after the UTC click had
    // saved a 0, becomes 1, and the untouched modified box stays 0.
    EXPECT_EQ(Stored(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate), 1);
    EXPECT_EQ(Stored(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate), 0);
    copyRaw = OpenPanel<CCopyRawOrJPEGDlg>();
    EXPECT_TRUE(Ctl<QCheckBox>(*copyRaw, CopyRawControl::UtcToLocal)->isChecked());
    EXPECT_FALSE(Ctl<QCheckBox>(*copyRaw, CopyRawControl::ChangeModified)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(*copyRaw, CopyRawControl::ChangeAccessed)->isChecked());
    ClosePanel(copyRaw);

    auto* copyFile = OpenPanel<CCopyFileCreationDateToExifDlg>();
    Ctl<QRadioButton>(*copyFile, CopyFileDateControl::UseModified)->click();
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseModifiedDate), 1); // saved at once
    // The button that went off is saved along with the one that went on. Without this 0 the next
    // start would find two sources stored as chosen.
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseCreatedDate), 0);
    ClosePanel(copyFile);
    copyFile = OpenPanel<CCopyFileCreationDateToExifDlg>();
    EXPECT_TRUE(Ctl<QRadioButton>(*copyFile, CopyFileDateControl::UseModified)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(*copyFile, CopyFileDateControl::UseCreated)->isChecked());
    ClosePanel(copyFile);

    auto* adjust = OpenPanel<CAdjustJpegExifTimestampDlg>();
    adjust->Duration()->Field(DurationEdit::Part::Hours)->setValue(2);
    adjust->Duration()->Field(DurationEdit::Part::Minutes)->setValue(30);
    Ctl<QRadioButton>(*adjust, AdjustControl::RemoveTime)->click();
    ClosePanel(adjust);
    // 2 hours and 30 minutes are 2 * 3600 + 30 * 60 = 9000 seconds. The direction is kept in a
    // value of its own, so removing time leaves the stored duration positive and sets AddOn to 0.
    EXPECT_EQ(Stored(RegistryValue::AdjustJpegExif_Duration), 9000);
    EXPECT_EQ(Stored(RegistryValue::AdjustJpegExif_AddOn), 0);
    adjust = OpenPanel<CAdjustJpegExifTimestampDlg>();
    // The stored 9000 seconds must be split back into the same parts, 2 hours and 30 minutes, and
    // not shown as 150 minutes.
    EXPECT_EQ(adjust->Duration()->Field(DurationEdit::Part::Hours)->value(), 2);
    EXPECT_EQ(adjust->Duration()->Field(DurationEdit::Part::Minutes)->value(), 30);
    EXPECT_TRUE(Ctl<QRadioButton>(*adjust, AdjustControl::RemoveTime)->isChecked());
    ClosePanel(adjust);
}

TEST_F(PanelTest, CopyFileDateWithNeitherStoredSelectsNothingAndCopiesTheCreationDate) {
    // The zeros have to be stored before the panel opens. They differ from a first start, where
    // nothing is stored and the creation date is selected by default.
    Registry store;
    store.WriteInt(RegistryValue::CopyFileCreationDate_UseCreatedDate.Name(), 0);
    store.WriteInt(RegistryValue::CopyFileCreationDate_UseModifiedDate.Name(), 0);
    auto* panel = OpenPanel<CCopyFileCreationDateToExifDlg>();
    EXPECT_FALSE(Ctl<QRadioButton>(*panel, CopyFileDateControl::UseCreated)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(*panel, CopyFileDateControl::UseModified)->isChecked());
    const auto executor = panel->CreateExecute(nullptr);
    // The cast to a reference throws std::bad_cast if the panel made another kind of executor, so
    // this line checks the type as well as the source. With no button on, the creation date is the
    // fallback.
    EXPECT_EQ(dynamic_cast<CCopyFileCreationDateExecute&>(*executor).GetOptions().source,
              CCopyFileCreationDateExecute::DateSource::Created);
    ClosePanel(panel);
}

// The third source: chosen, it is kept for the next start, and the run takes the file name.
TEST_F(PanelTest, CopyFileDateFromTheFileNameIsKept) {
    auto* panel = OpenPanel<CCopyFileCreationDateToExifDlg>();
    Ctl<QRadioButton>(*panel, CopyFileDateControl::UseName)->click();
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseFileName), 1); // saved at once
    // The creation date was the default, so choosing the file name has to switch it off in the
    // store as well; of the three values just one may be 1.
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseCreatedDate), 0);
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseModifiedDate), 0);
    ClosePanel(panel);
    panel = OpenPanel<CCopyFileCreationDateToExifDlg>();
    EXPECT_TRUE(Ctl<QRadioButton>(*panel, CopyFileDateControl::UseName)->isChecked());
    EXPECT_FALSE(Ctl<QRadioButton>(*panel, CopyFileDateControl::UseCreated)->isChecked());
    const auto executor = panel->CreateExecute(nullptr);
    EXPECT_EQ(dynamic_cast<CCopyFileCreationDateExecute&>(*executor).GetOptions().source,
              CCopyFileCreationDateExecute::DateSource::Name);
    // Leaving the third source must clear its stored value too, at once and not only when the
    // panel closes.
    Ctl<QRadioButton>(*panel, CopyFileDateControl::UseModified)->click();
    EXPECT_EQ(Stored(RegistryValue::CopyFileCreationDate_UseFileName), 0);
    ClosePanel(panel);
}

// --- the time zone ----------------------------------------------------------------------

// On each panel that writes capture dates: off at first start, with the computer's offset
// first in the list; ticked and chosen, it goes to the executor and is there again at the
// next start.
template <typename Panel, typename Execute>
void CheckZoneField(const StoredValue& on, const StoredValue& minutes) {
    // Makes a new executor for each question, since the options are taken from the controls when
    // the executor is created. The zone is handed back as a copy. It tests as false while the box
    // is clear and otherwise holds the offset in seconds.
    const auto zoneOf = [](Panel* panel) {
        const auto executor = panel->CreateExecute(nullptr);
        return dynamic_cast<Execute&>(*executor).GetOptions().zoneSeconds;
    };
    auto* panel = OpenPanel<Panel>();
    auto* box = Ctl<QCheckBox>(*panel, PanelControl::ZoneOn);
    auto* list = Ctl<QComboBox>(*panel, PanelControl::ZoneList);
    // Stops before a null pointer is used below. In a helper function a failed ASSERT returns from
    // the helper only, so the calling test goes on with its next panel.
    ASSERT_TRUE(box && list);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(list->isEnabled());
    // The expected text depends on the time zone the caller has set: the first entry is the
    // computer's own offset, here one hour ahead of UTC.
    EXPECT_EQ(list->itemText(0), QStringLiteral("+01:00"));
    EXPECT_EQ(list->currentIndex(), 0);
    // The list already has a current entry, but while the box is clear that entry must not reach
    // the executor.
    EXPECT_FALSE(zoneOf(panel));
    box->click();
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(zoneOf(panel), 3600);
    // 5 hours 45 minutes are 345 minutes, or 345 * 60 = 20700 seconds: the executor gets seconds,
    // the store keeps minutes. An offset that is not a whole hour shows that the minutes are not
    // lost. If the text were missing, findText would give -1, nothing would be selected and the
    // next check would fail.
    list->setCurrentIndex(list->findText(QStringLiteral("+05:45")));
    EXPECT_EQ(zoneOf(panel), 20700);
    ClosePanel(panel);
    EXPECT_EQ(Stored(on), 1);
    EXPECT_EQ(Stored(minutes), 345);
    panel = OpenPanel<Panel>();
    EXPECT_TRUE(Ctl<QCheckBox>(*panel, PanelControl::ZoneOn)->isChecked());
    // The restored choice is compared by its text, so its place in the list does not matter.
    EXPECT_EQ(Ctl<QComboBox>(*panel, PanelControl::ZoneList)->currentText(),
              QStringLiteral("+05:45"));
    EXPECT_EQ(zoneOf(panel), 20700);
    ClosePanel(panel);
}

// In a POSIX zone string the sign counts westward, so CET-1 is one hour ahead of UTC, and as it
// names no summer time the offset is +01:00 all year. The fixture's Europe/Berlin would give
// +02:00 on a summer day and break the expected first entry.
TEST_F(PanelTest, TheTimeZoneIsOffAtFirstAndKept) {
    // The computer's offset now: Berlin's winter time, the same every run.
    ScopedTimeZone winter{"CET-1"};
    {
        // The checks sit in a shared template, so a failure would show the same line for all three
        // panels; the trace says which one was being tested.
        SCOPED_TRACE("set");
        CheckZoneField<CSetExifJPEGTimestampDlg, CSetJPEGExifExecute>(
            RegistryValue::SetExifJPEG_ZoneOn, RegistryValue::SetExifJPEG_ZoneMinutes);
    }
    {
        // This panel must still find its box clear although the one before has just stored a
        // ticked one: each panel keeps its zone under its own names.
        SCOPED_TRACE("adjust");
        CheckZoneField<CAdjustJpegExifTimestampDlg, CAdjustJpegExifExecute>(
            RegistryValue::AdjustJpegExif_ZoneOn, RegistryValue::AdjustJpegExif_ZoneMinutes);
    }
    {
        SCOPED_TRACE("copy-file-date");
        CheckZoneField<CCopyFileCreationDateToExifDlg, CCopyFileCreationDateExecute>(
            RegistryValue::CopyFileCreationDate_ZoneOn,
            RegistryValue::CopyFileCreationDate_ZoneMinutes);
    }
}

// --- the duration's whole seconds ------------------------------------------------------

struct DurationCase {
    // A span in days, as the duration field takes it: one hour is 1.0 / 24. It may be negative.
    double days;
    // The whole seconds expected both in the executor's options and in the store, with the sign of
    // the span.
    int stored;
};

// Takes the fixture from PanelTest and the parameter from the second base. Googletest builds a new
// fixture object for each case.
class DurationTest : public PanelTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, StoredAndUsedAsWholeSeconds) {
    const DurationCase c = GetParam();
    auto* panel = OpenPanel<CAdjustJpegExifTimestampDlg>();
    panel->Duration()->SetValue(c.days);
    const auto executor = panel->CreateExecute(nullptr);
    // Adding time is the default direction, so the span keeps the sign of the value set above. The
    // stored number is checked against the same expectation, so what is run and what is kept
    // cannot drift apart.
    EXPECT_EQ(dynamic_cast<CAdjustJpegExifExecute&>(*executor).GetOptions().spanSeconds, c.stored);
    ClosePanel(panel);
    EXPECT_EQ(Stored(RegistryValue::AdjustJpegExif_Duration), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, DurationTest,
    ::testing::Values(DurationCase{-(1.0 + 1.0 / 24 + 1.0 / 1440 + 1.0 / 86400), -90061},
                      DurationCase{0.5 / 86400, 1}, DurationCase{0.49 / 86400, 0},
                      DurationCase{59.5 / 86400, 59}, DurationCase{1.0 / 24, 3600},
                      DurationCase{2147483647.0 / 86400, 2147483647},
                      DurationCase{-2147483647.0 / 86400, -2147483647}));

// The field holds at most 24855 days 03:14:07, 2^31 - 1 seconds: each part goes only as far
// as the others leave, and none ever changes another.
TEST_F(PanelTest, DurationFieldHoldsAtMostAThirtyTwoBitCountOfSeconds) {
    auto* panel = OpenPanel<CAdjustJpegExifTimestampDlg>();
    DurationEdit* duration = panel->Duration();
    QSpinBox* days = duration->Field(DurationEdit::Part::Days);
    QSpinBox* hours = duration->Field(DurationEdit::Part::Hours);
    QSpinBox* minutes = duration->Field(DurationEdit::Part::Minutes);
    QSpinBox* seconds = duration->Field(DurationEdit::Part::Seconds);

    // With 23 hours set, day 24855 would pass the limit of 03:14:07 on that day, so the days must
    // stop at 24854. The hours are set first because the value already there limits the one that
    // follows.
    hours->setValue(23);
    days->setValue(99999);
    EXPECT_EQ(days->value(), 24854) << "with 23 hours";
    // A step at the upper limit must neither move the value nor wrap round.
    days->stepBy(1);
    EXPECT_EQ(days->value(), 24854);
    EXPECT_EQ(hours->value(), 23);
    // Giving up the hours makes room for the last day: 24855 * 86400 = 2147472000 seconds, which
    // is 11647 short of the limit.
    hours->setValue(0);
    days->stepBy(1);
    EXPECT_EQ(days->value(), 24855);
    // The order matters. On day 24855 the hours stop at 3, with 3 hours the minutes stop at 14,
    // and with 14 minutes the seconds stop at 7. With fewer hours in the field the minutes could
    // run on to 59. 59 is more than each box can take here, so it lands on the limit.
    for (const auto& [box, most] :
         {std::pair{hours, 3}, std::pair{minutes, 14}, std::pair{seconds, 7}}) {
        box->setValue(59);
        EXPECT_EQ(box->value(), most);
        box->stepBy(1);
        EXPECT_EQ(box->value(), most);
    }
    EXPECT_EQ(SpanToWholeSeconds(duration->Value()), 2147483647);
    // One minute less must leave the 7 seconds as they are and only raise their limit, since
    // 03:13:59 is still below 03:14:07.
    minutes->setValue(13);
    EXPECT_EQ(seconds->value(), 7);
    EXPECT_EQ(seconds->maximum(), 59) << "a minute less leaves room for all seconds";

    // The longest span runs either way.
    minutes->setValue(14);
    // With the agreement given, no confirmation comes up, so a message box seen below could only
    // be about the span.
    Ctl<QCheckBox>(*panel, PanelControl::Agreement)->click();
    for (const auto& [id, span] : {std::pair{AdjustControl::AddTime, 2147483647.0},
                                   std::pair{AdjustControl::RemoveTime, -2147483647.0}}) {
        Ctl<QRadioButton>(*panel, id)->click();
        const auto executor = panel->CreateExecute(nullptr);
        EXPECT_EQ(dynamic_cast<CAdjustJpegExifExecute&>(*executor).GetOptions().spanSeconds, span);
        // TextOfModal runs the call and gives back the text of the message box it met, or an empty
        // string if none appeared.
        EXPECT_EQ(TextOfModal([&] { EXPECT_TRUE(executor->CanStart()); }), QString());
    }
    ClosePanel(panel);
}

// A stored span one second beyond the field's longest (a 32-bit value the field never
// writes) is not cut down: it runs backwards, where it fits 32 bits, and forwards the start
// check refuses it with a message box.
TEST_F(PanelTest, AdjustRefusesASpanTooLongBeforeTheRun) {
    // The smallest 32-bit integer is -2147483648. Its magnitude is one more than the longest span
    // of the field, so it has to be put into the store directly.
    Registry().WriteInt(RegistryValue::AdjustJpegExif_Duration.Name(),
                        std::numeric_limits<int>::min());
    // Stored beforehand so that the panel opens with the box ticked and the confirmation does not
    // hide the refusal under test.
    Registry().WriteInt(RegistryValue::AdjustJpegExif_AgreeOn.Name(), 1);
    auto* panel = OpenPanel<CAdjustJpegExifTimestampDlg>();
    struct Case {
        int id;
        double span;
        // Null means that the run may start and no message box is expected.
        const char* refusal;
    };
    // Adding keeps the stored -2147483648, which still fits 32 bits. Removing turns the sign to
    // +2147483648, one more than a 32-bit integer holds, which is why the span is compared as a
    // double.
    for (const Case& c : {Case{AdjustControl::AddTime, -2147483648.0, nullptr},
                          Case{AdjustControl::RemoveTime, 2147483648.0, AdjustText::SpanTooLong}}) {
        Ctl<QRadioButton>(*panel, c.id)->click();
        const auto executor = panel->CreateExecute(nullptr);
        EXPECT_EQ(dynamic_cast<CAdjustJpegExifExecute&>(*executor).GetOptions().spanSeconds,
                  c.span);
        bool started = false;
        // For the case without a refusal the expected text is empty; an empty QString and a null
        // one compare equal.
        EXPECT_EQ(TextOfModal([&] { started = executor->CanStart(); }),
                  QString::fromLatin1(c.refusal ? c.refusal : ""));
        EXPECT_EQ(started, c.refusal == nullptr);
    }
    ClosePanel(panel);
}

// --- Set: the clock, the calendar and the Date field -----------------------------------

// The user's locale for the scope of a test: the fields take their formats from it.
class ScopedLocale {
public:
    // Only QLocale objects made by default from now on are affected, so the scope has to open
    // before the panel whose fields should follow it.
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_old); }

private:
    // Takes the default locale in force before the change: a member is initialised before the
    // constructor's body runs, and a default-constructed QLocale is a copy of the current default.
    QLocale m_old;
};

// Opens the Set panel before a test and closes it afterwards. The locale is a member and so in
// place before SetUp builds the panel. Googletest calls TearDown even when an ASSERT has ended the
// test early, so the panel is closed in that case too.
class SetPanelTest : public PanelTest {
protected:
    void SetUp() override { panel = OpenPanel<CSetExifJPEGTimestampDlg>(); }
    void TearDown() override { ClosePanel(panel); }

    // The fields of a user in the United States: a 12-hour clock and month/day/year.
    ScopedLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};

    // Goes through the two fields and not straight to the moment, so that the calendar, the clock
    // and the chosen moment are updated by the panel's own connections.
    void Choose(QDate date, QTime time) {
        panel->DateField()->setDate(date);
        panel->TimeField()->setTime(time);
    }
    void Mouse(QEvent::Type type, double minuteMark) {
        ClockFace* clock = panel->Clock();
        // The face counts in hours from twelve, so a minute mark is divided by 5: minute 45 lies
        // at 9.0.
        const QPointF at = clock->PointForValue(minuteMark / 5.0, 0.7);
        // Follows Qt's convention for mouse events: a move names no button as its cause but
        // reports the left one as held, and a release names the left button but no longer reports
        // it as held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, clock->mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the hands and the fields can be
        // checked straight after.
        QApplication::sendEvent(clock, &event);
    }
    // Presses on the first mark, moves over the others and lets go on the last.
    void Drag(std::initializer_list<double> marks) {
        // The list must hold at least one mark, as its first and last are read without a check.
        // The marks between stand for the path of the pointer, which tells a drag past twelve from
        // a jump.
        auto it = marks.begin();
        Mouse(QEvent::MouseButtonPress, *it);
        for (++it; it != marks.end(); ++it)
            Mouse(QEvent::MouseMove, *it);
        Mouse(QEvent::MouseButtonRelease, *(marks.end() - 1));
    }
    void ExpectChosen(int y, int mo, int d, int h, int mi) {
        // The seconds are left out of the comparison here; tests that care about them check the
        // field or the options.
        const COleDateTime& c = panel->ChosenMoment();
        EXPECT_EQ(c.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(c.GetYear(), y);
        EXPECT_EQ(c.GetMonth(), mo);
        EXPECT_EQ(c.GetDay(), d);
        EXPECT_EQ(c.GetHour(), h);
        EXPECT_EQ(c.GetMinute(), mi);
    }

    CSetExifJPEGTimestampDlg* panel = nullptr;
};

TEST_F(SetPanelTest, DraggingForwardPastTwelveMovesTheHour) {
    Choose(QDate(2015, 1, 2), QTime(10, 58, 0));
    // Four minutes on from 10:58. The step from 59 to 0 is the one that must carry the hour from
    // 10 to 11.
    Drag({58, 59, 0, 1, 2});
    ExpectChosen(2015, 1, 2, 11, 2);
    EXPECT_EQ(panel->TimeField()->time(), QTime(11, 2, 0));
    // The hour hand moves on with the minutes, so at 11:02 it stands a thirtieth of an hour past
    // eleven.
    EXPECT_NEAR(panel->Clock()->HourHand(), 11 + 2.0 / 60, 1e-9);
    EXPECT_EQ(panel->Clock()->AmPmText(), QStringLiteral("AM"));
}

TEST_F(SetPanelTest, DraggingBackwardPastTwelveFromMidnightKeepsTheDay) {
    Choose(QDate(2015, 1, 2), QTime(0, 1, 0));
    // Two minutes back from 00:01. The step from 0 to 59 takes the hour from 0 to 23, so the time
    // turns to the evening of the same date and not to that of 1 January.
    Drag({1, 0, 59});
    ExpectChosen(2015, 1, 2, 23, 59);
    EXPECT_EQ(panel->DateField()->date(), QDate(2015, 1, 2));
    EXPECT_EQ(panel->TimeField()->time(), QTime(23, 59, 0));
    EXPECT_EQ(panel->Clock()->AmPmText(), QStringLiteral("PM"));
    EXPECT_FALSE(panel->BeforeNoon());
}

TEST_F(SetPanelTest, TimeFieldMovesBothHands) {
    Choose(QDate(2015, 1, 2), QTime(15, 45, 0));
    // Both hands are given on the scale of twelve: 45 minutes are 45 / 5 = 9.0, and 15:45 is 3.75
    // after noon.
    EXPECT_NEAR(panel->Clock()->MinuteHand(), 9.0, 1e-9);
    EXPECT_NEAR(panel->Clock()->HourHand(), 3.75, 1e-9);
    EXPECT_EQ(panel->Clock()->AmPmText(), QStringLiteral("PM"));
}

// The Time field shows hours and minutes only, since the action writes :00 seconds: what the
// field shows is what a run writes, whatever seconds the moment carries.
TEST_F(SetPanelTest, TimeFieldShowsTheHourAndMinuteThatAreWritten) {
    // As opened, at the current time (seconds and all).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d?\\d:\\d\\d[ \\x{202F}](AM|PM)$"))
                    .match(panel->TimeField()->text())
                    .hasMatch())
        << panel->TimeField()->text().toStdString();
    EXPECT_EQ(panel->TimeField()->displayedSections(), QDateTimeEdit::HourSection |
                                                           QDateTimeEdit::MinuteSection |
                                                           QDateTimeEdit::AmPmSection);

    struct Case {
        QTime time;
        const char* shown;
        const char* written;
    };
    // The seconds are cut off, never rounded: 00:00:59 stays at 00:00 and 23:59:30 does not run
    // into the next day. Midnight and the hour after noon are there because both are shown as 12
    // on a 12-hour clock.
    const Case cases[] = {
        {QTime(10, 45, 37), "10:45 AM", "2015:01:02 10:45:00"},
        {QTime(0, 0, 59), "12:00 AM", "2015:01:02 00:00:00"},
        {QTime(12, 5, 0), "12:05 PM", "2015:01:02 12:05:00"},
        {QTime(23, 59, 30), "11:59 PM", "2015:01:02 23:59:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Choose(QDate(2015, 1, 2), c.time);
        // The space before AM or PM may be a narrow no-break space, depending on the locale data
        // in Qt, so it is made plain before the comparison.
        EXPECT_EQ(panel->TimeField()->text().replace(QChar(0x202F), QLatin1Char(' ')),
                  QString::fromLatin1(c.shown));
        const auto executor = panel->CreateExecute(nullptr);
        CFileDescriptor photo(QStringLiteral("/nowhere/a.jpg")); // both parts: not read
        QString message;
        const auto written =
            dynamic_cast<CSetJPEGExifExecute&>(*executor).ComputeNewDateText(photo, message);
        // Ends the test before an empty result is dereferenced, and shows the message handed back.
        ASSERT_TRUE(written.has_value()) << message.toStdString();
        EXPECT_EQ(*written, QByteArray(c.written));
    }
}

// The fields follow the user's locale: the order of day, month and year, and 12 or 24 hours
// as is the custom there; the year is always shown in full.
TEST_F(SetPanelTest, DateAndTimeFieldsFollowTheUsersLocale) {
    struct Case {
        QLocale locale;
        const char* date;
        const char* time;
    };
    // On 4 July day and month differ, so their order can be seen, and 1914 would give itself away
    // if the year were cut to two digits. The hour of 21 tells a 12-hour clock from a 24-hour one.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "7/4/1914", "9:05\u202fPM"},
        {QLocale(QLocale::German, QLocale::Germany), "04.07.1914", "21:05"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "04/07/1914", "21:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // Set before the panel is built and put back at the end of each round. The fixture's own
        // panel stays open meanwhile, so a second one is opened for the locale under test.
        const ScopedLocale user(c.locale);
        auto* shown = OpenPanel<CSetExifJPEGTimestampDlg>();
        shown->DateField()->setDate(QDate(1914, 7, 4));
        shown->TimeField()->setTime(QTime(21, 5, 0));
        EXPECT_EQ(shown->DateField()->text(), QString::fromUtf8(c.date));
        // CLDR data of some Qt versions put a plain space before PM.
        EXPECT_EQ(shown->TimeField()->text().replace(QChar(0x202F), QLatin1Char(' ')),
                  QString::fromUtf8(c.time).replace(QChar(0x202F), QLatin1Char(' ')));
        EXPECT_FALSE(shown->TimeField()->displayedSections() & QDateTimeEdit::SecondSection);
        ClosePanel(shown);
    }
}

// A click into the Date field and typing there changes the date; "P" in the AM/PM part of the
// Time field makes the time afternoon.
TEST_F(SetPanelTest, TypingIntoTheFieldsChangesTheMoment) {
    Choose(QDate(2015, 1, 2), QTime(8, 30, 0));
    // A widget gets the keyboard focus only in the active window, and typing goes to the section
    // that is current there.
    panel->activateWindow();
    QDateEdit* date = panel->DateField();
    QLineEdit* dateText = date->findChild<QLineEdit*>();
    ASSERT_NE(dateText, nullptr);
    // A click on the year ("1/2/2015": its last characters), then the new year typed over it.
    const int yearAt = dateText->text().indexOf(QLatin1String("2015"));
    ASSERT_GE(yearAt, 0);
    // The text starts after the field's frame and margin, a few pixels in.
    const QPoint onYear(
        4 + dateText->fontMetrics().horizontalAdvance(dateText->text().left(yearAt + 2)),
        dateText->height() / 2);
    // The point lies two characters into the year, after \"1/2/20\", so a small error in the
    // estimated margin still hits the year.
    QTest::mouseClick(dateText, Qt::LeftButton, Qt::NoModifier, onYear);
    EXPECT_EQ(date->currentSection(), QDateTimeEdit::YearSection);
    QTest::keyClicks(date, QStringLiteral("2016"));
    // Only the year was typed over; day and month must stay, and so must the time.
    EXPECT_EQ(date->date(), QDate(2016, 1, 2));
    ExpectChosen(2016, 1, 2, 8, 30);

    QTimeEdit* time = panel->TimeField();
    time->setFocus();
    // Chosen after the focus is set, because a date-time field may pick a section itself when it
    // gains the focus.
    time->setCurrentSection(QDateTimeEdit::AmPmSection);
    QTest::keyClick(time, Qt::Key_P);
    // P adds twelve hours to 8:30 and A below takes them off again; the minutes stay.
    EXPECT_EQ(time->time(), QTime(20, 30, 0));
    ExpectChosen(2016, 1, 2, 20, 30);
    EXPECT_EQ(panel->Clock()->AmPmText(), QStringLiteral("PM"));
    QTest::keyClick(time, Qt::Key_A);
    EXPECT_EQ(time->time(), QTime(8, 30, 0));
}

// Tab reads the panel as it is drawn: the date column (its box, the calendar, the Date field),
// then the time column, the agreement box last. Assistive technology can name the clock, the
// calendar's arrows and the clock tells the time it shows.
TEST_F(SetPanelTest, TabReadsTheColumnsAndEveryPartHasAName) {
    const std::vector<QWidget*> order = panel->ReadingOrder();
    // Gives the position in the order. A widget that is not in the list gets the position past the
    // end, so it fails the comparison with the one that should follow it.
    const auto at = [&](const QWidget* w) {
        return std::find(order.begin(), order.end(), w) - order.begin();
    };
    QWidget* changeDate = panel->Control(SetExifControl::ChangeDate);
    QWidget* changeTime = panel->Control(SetExifControl::ChangeTime);
    QWidget* agreement = panel->Control(PanelControl::Agreement);
    const QWidget* sequence[] = {changeDate,     panel->Calendar(),  panel->DateField(), changeTime,
                                 panel->Clock(), panel->TimeField(), agreement};
    // Only the relative order is checked, so other widgets may stand between two of these.
    for (size_t i = 1; i < std::size(sequence); ++i)
        EXPECT_LT(at(sequence[i - 1]), at(sequence[i])) << i;
    EXPECT_EQ(order.back(), agreement);

    Choose(QDate(2015, 1, 2), QTime(15, 45, 0));
    const auto name = [](QObject* o) {
        return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(panel->Clock()), QStringLiteral("Clock"));
    // The description gives the time in 12-hour form, so 15:45 appears as 3:45.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(panel->Clock())
                    ->text(QAccessible::Description)
                    .contains(QLatin1String("3:45")));
    // These are the object names Qt gives the arrow buttons inside its calendar widget. The
    // buttons show an icon, so their name has to be supplied; the test asks only that there is
    // one, not for its wording.
    for (const char* arrow : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        auto* button = panel->Calendar()->findChild<QToolButton*>(QString::fromLatin1(arrow));
        ASSERT_NE(button, nullptr) << arrow;
        EXPECT_FALSE(name(button).isEmpty()) << arrow;
    }
}

// Every panel puts its agreement box last in the Tab order, after any option.
TEST_F(PanelTest, TheAgreementBoxIsTheLastStopOfEveryPanel) {
    // The function type gives the three panel classes one return type. Each panel is built only
    // when its entry is called, so they are opened and closed one after the other.
    const std::function<CBaseChangeDlg*()> panels[] = {
        [] { return OpenPanel<CSetExifJPEGTimestampDlg>(); },
        [] { return OpenPanel<CCopyFileCreationDateToExifDlg>(); },
        [] { return OpenPanel<CAdjustJpegExifTimestampDlg>(); },
    };
    for (const auto& open : panels) {
        CBaseChangeDlg* shown = open();
        SCOPED_TRACE(shown->metaObject()->className());
        const std::vector<QWidget*> order = shown->ReadingOrder();
        // back() on an empty vector is undefined, so the test has to stop here if the order is
        // empty.
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back(), shown->Control(PanelControl::Agreement));
        ClosePanel(shown);
    }
}

TEST_F(SetPanelTest, CalendarAndDateFieldFollowEachOther) {
    Choose(QDate(2014, 7, 4), QTime(8, 30, 0));
    panel->Calendar()->setSelectedDate(QDate(2015, 1, 2));
    EXPECT_EQ(panel->DateField()->date(), QDate(2015, 1, 2));
    ExpectChosen(2015, 1, 2, 8, 30);

    // The same link the other way round, with a leap day. In both directions the time of 8:30 must
    // survive the change of date.
    panel->DateField()->setDate(QDate(2016, 2, 29));
    EXPECT_EQ(panel->Calendar()->selectedDate(), QDate(2016, 2, 29));
    ExpectChosen(2016, 2, 29, 8, 30);
}

TEST_F(SetPanelTest, DoubleClickOnDateFieldEntersADate) {
    Choose(QDate(2014, 7, 4), QTime(8, 30, 0));
    QLineEdit* edit = panel->DateField()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTimer timer;
    timer.setInterval(10);
    // The double click opens a modal dialog that runs its own event loop, and the test is held up
    // until it closes. The timer fires inside that loop, fills in the date and accepts. Until the
    // dialog is the active modal widget the cast gives null and the tick does nothing.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CEditDateDlg*>(QApplication::activeModalWidget())) {
            dialog->Field().SetText(QStringLiteral("2015-01-02"));
            dialog->accept();
        }
    });
    // Must run before the click is sent, since that call returns only once the dialog is closed.
    timer.start();
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent to the line edit inside the Date field, which is the widget a real double click would
    // reach.
    QApplication::sendEvent(edit, &click);
    timer.stop();
    EXPECT_EQ(panel->DateField()->date(), QDate(2015, 1, 2));
    EXPECT_EQ(panel->Calendar()->selectedDate(), QDate(2015, 1, 2));
    ExpectChosen(2015, 1, 2, 8, 30);
}

TEST_F(SetPanelTest, ExecutorTakesTheChosenMomentAndTheBoxes) {
    Choose(QDate(2015, 1, 2), QTime(8, 30, 45));
    Ctl<QCheckBox>(*panel, SetExifControl::ChangeTime)->click();
    const auto executor = panel->CreateExecute(nullptr);
    // The reference points into the executor, so the executor is kept in a variable for as long as
    // the options are read.
    const auto& options = dynamic_cast<CSetJPEGExifExecute&>(*executor).GetOptions();
    // The 45 seconds are still there although the Time field does not show them: they are dropped
    // when the date text is made, not when the moment is handed over.
    EXPECT_EQ(options.chosen, COleDateTime(2015, 1, 2, 8, 30, 45));
    EXPECT_TRUE(options.changeDate);
    EXPECT_FALSE(options.changeTime);
    EXPECT_FALSE(options.agreed);
}

// --- refusals before a run, with the real message boxes --------------------------------

TEST_F(SetPanelTest, BothBoxesClearRefusesWithItsMessage) {
    Ctl<QCheckBox>(*panel, SetExifControl::ChangeDate)->click();
    Ctl<QCheckBox>(*panel, SetExifControl::ChangeTime)->click();
    // Ticked so that the missing agreement cannot be the reason for the refusal.
    Ctl<QCheckBox>(*panel, PanelControl::Agreement)->click();
    const auto executor = panel->CreateExecute(nullptr);
    // Starts as true so that the check for false proves that the start check ran and said no.
    bool started = true;
    EXPECT_EQ(TextOfModal([&] { started = executor->CanStart(); }),
              QString::fromLatin1(SetExifText::NoPartChosen));
    EXPECT_FALSE(started);
}

TEST_F(SetPanelTest, AgreementClearAsksForConfirmationEveryTime) {
    // A second press makes a new executor, which must ask again: an unconfirmed question leaves
    // nothing behind. Only the ticked box below stops the asking.
    for (int press = 0; press < 2; ++press) {
        const auto executor = panel->CreateExecute(nullptr);
        bool started = true;
        EXPECT_EQ(TextOfModal([&] { started = executor->CanStart(); }),
                  QStringLiteral("Please Confirm"));
        EXPECT_FALSE(started);
    }
    Ctl<QCheckBox>(*panel, PanelControl::Agreement)->click();
    const auto executor = panel->CreateExecute(nullptr);
    EXPECT_EQ(TextOfModal([&] { EXPECT_TRUE(executor->CanStart()); }), QString());
}

TEST_F(PanelTest, AdjustRefusesAZeroSpanWhicheverWay) {
    auto* panel = OpenPanel<CAdjustJpegExifTimestampDlg>();
    Ctl<QCheckBox>(*panel, PanelControl::Agreement)->click();
    // The zero must be caught in both directions, and with the agreement given the text can only
    // be that of the missing span.
    for (int id : {AdjustControl::AddTime, AdjustControl::RemoveTime}) {
        Ctl<QRadioButton>(*panel, id)->click();
        const auto executor = panel->CreateExecute(nullptr);
        bool started = true;
        EXPECT_EQ(TextOfModal([&] { started = executor->CanStart(); }),
                  QString::fromLatin1(AdjustText::NoSpan));
        EXPECT_FALSE(started);
    }
    ClosePanel(panel);
}

// No box is ticked here, yet the start check passes without a message, unlike that of the Set
// panel, which asks for confirmation until the agreement is ticked.
TEST_F(PanelTest, CopyToCreationDateStartsWithoutAsking) {
    auto* panel = OpenPanel<CCopyRawOrJPEGDlg>();
    const auto executor = panel->CreateExecute(nullptr);
    EXPECT_EQ(TextOfModal([&] { EXPECT_TRUE(executor->CanStart()); }), QString());
    ClosePanel(panel);
}

} // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin while it is being built, so the variable has to be
    // set first. It replaces a value from outside, and the tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the first widget and outlive the last one, so it spans the whole run. It
    // also takes Qt's own options out of the arguments before googletest reads them.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is 0 only if no test failed, and as the exit code it tells the caller so.
    return RUN_ALL_TESTS();
}
