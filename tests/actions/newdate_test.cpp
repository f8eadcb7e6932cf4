// What "Perform Changes" would write, shown before it is pressed: the "New date" column of the
// three actions that write capture dates, through the main dialog with the real actions and
// exiftool; and the adjust panel's shift in words.

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "actionfixtures.h"
#include "actionindex.h"
#include "modalwatch.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/celldatereader.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "platform/files.h"
#include "tsl/resources/copyraworjpegcontrols.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/ui/panels/copyraworjpegdlg.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/ui/durationedit.h"

namespace {

using namespace actionfixtures;
using testsupport::ScopedSettings;
using testsupport::ScopedTimeZone;
using testsupport::TempDir;

class NewDateTest : public ::testing::Test {
protected:
    QString Jpeg(const QString& name, const char* dateText = nullptr) {
        const QString path = dir.File(name);
        EXPECT_TRUE(MakeJpeg(path));
        if (dateText) {
            EXPECT_TRUE(SetCaptureDate(path, dateText));
        }
        return path;
    }
    void Open(const QStringList& paths, int action) {
        dialog = std::make_unique<CMainDlg>(std::make_unique<QStringList>(paths));
        ASSERT_TRUE(dialog->Initialise());
        dialog->show();
        dialog->SelectAction(action);
        ASSERT_EQ(dialog->CurrentActionIndex(), action);
    }
    template <typename Panel> Panel& CurrentPanel() {
        auto* panel = dynamic_cast<Panel*>(dialog->CurrentPanel());
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    QString Cell(int row, int column) const {
        const QAbstractItemModel* model = dialog->Grid().model();
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    }
    QString Title(int column) const {
        return dialog->Grid().model()->headerData(column, Qt::Horizontal).toString();
    }
    // The column titled "New date", -1 when there is none.
    int NewDateColumn() const {
        for (int c = 0; c < dialog->Grid().model()->columnCount(); ++c)
            if (Title(c) == QLatin1String(ActionText::NewDateColumn))
                return c;
        return -1;
    }
    // The New date of a row once its "Taken on" cell has been drawn and its date read (the
    // grid reads dates off the window's thread: the first ask only queues the file).
    QString NewDate(int row) {
        (void)Cell(row, 1);
        CellDateReader* reader = dialog->Grid().Reader();
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return !reader->Busy();
        }));
        QApplication::processEvents();
        (void)Cell(row, 1);
        return Cell(row, NewDateColumn());
    }
    void Agree() {
        auto* box = dialog->CurrentPanel()->ControlAs<QCheckBox>(PanelControl::Agreement);
        if (!box->isChecked())
            box->click();
    }
    QString Perform() {
        return TextOfModal(
            [this] { dialog->ControlAs<QPushButton>(MainControl::PerformButton)->click(); });
    }
    void TearDown() override {
        if (dialog)
            dialog->done(0);
        dialog.reset();
    }

    ScopedSettings settings;
    ScopedTimeZone zone{"Europe/Berlin"};
    TempDir dir;
    std::unique_ptr<CMainDlg> dialog;
};

const QString NoValidDate = QString::fromLatin1(ActionText::NoValidCaptureDate);
const QString NotSupported = QString::fromLatin1(ActionText::ExtensionNotSupported);

TEST_F(NewDateTest, SetShowsTheMomentItWouldWriteAndFollowsEveryOption) {
    const QString dated = Jpeg(QStringLiteral("a.jpg"), "2014:07:04 18:22:45");
    const QString undated = Jpeg(QStringLiteral("b.jpg"));
    const QString picture = dir.File(QStringLiteral("c.mp3"));
    ASSERT_TRUE(testsupport::WriteFile(picture, "not a photo"));
    Open({dated, undated, picture}, SetAction);
    ASSERT_EQ(NewDateColumn(), 2);
    EXPECT_EQ(Title(3), QStringLiteral("Message"));
    auto& panel = CurrentPanel<CSetExifJPEGTimestampDlg>();
    auto* changeDate = panel.ControlAs<QCheckBox>(SetExifControl::ChangeDate);
    ASSERT_TRUE(changeDate->isChecked());
    panel.DateField()->setDate(QDate(2015, 1, 2));
    panel.TimeField()->setTime(QTime(8, 30));
    EXPECT_EQ(NewDate(0), QStringLiteral("01/02/2015 08:30:00 AM"));
    EXPECT_EQ(NewDate(1), QStringLiteral("01/02/2015 08:30:00 AM")); // no date of its own needed
    EXPECT_EQ(NewDate(2), NotSupported);

    // Only the time: each file keeps its own day, which the New date takes from the dates the
    // grid has read; a date not read yet is never read for it (no ExifTool request).
    changeDate->click();
    dialog->Executor()->GetDescriptor(0)->ForgetCaptureDate();
    const std::uint64_t requests = ExifToolBridge::Instance().RequestCounter();
    EXPECT_EQ(Cell(0, 2), QString());
    EXPECT_EQ(ExifToolBridge::Instance().RequestCounter(), requests);
    EXPECT_EQ(NewDate(0), QStringLiteral("07/04/2014 08:30:00 AM"));
    EXPECT_EQ(NewDate(1), NoValidDate);
    panel.TimeField()->setTime(QTime(21, 5));
    EXPECT_EQ(NewDate(0), QStringLiteral("07/04/2014 09:05:00 PM"));
    panel.DateField()->setDate(QDate(2016, 2, 29)); // the date part is not written
    EXPECT_EQ(NewDate(0), QStringLiteral("07/04/2014 09:05:00 PM"));
    changeDate->click();
    EXPECT_EQ(NewDate(0), QStringLiteral("02/29/2016 09:05:00 PM"));

    // What the column said is what the run writes.
    Agree();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(dated), QByteArray("2016:02:29 21:05:00"));
    EXPECT_EQ(ReadCaptureDate(undated), QByteArray("2016:02:29 21:05:00"));
    EXPECT_EQ(Cell(2, 3), NotSupported);
}

TEST_F(NewDateTest, AdjustShowsTheShiftedDateForEverySpanAndDirection) {
    const QString photo = Jpeg(QStringLiteral("late.jpg"), "2014:07:04 23:30:10");
    const QString undated = Jpeg(QStringLiteral("none.jpg"));
    Open({photo, undated}, AdjustAction);
    ASSERT_EQ(NewDateColumn(), 2);
    auto& panel = CurrentPanel<CAdjustJpegExifTimestampDlg>();
    DurationEdit* span = panel.Duration();
    EXPECT_EQ(NewDate(0), QStringLiteral("07/04/2014 11:30:10 PM")); // a span of 0
    EXPECT_EQ(NewDate(1), NoValidDate);

    span->Field(DurationEdit::Part::Hours)->setValue(1);
    EXPECT_EQ(NewDate(0), QStringLiteral("07/05/2014 12:30:10 AM"));
    panel.ControlAs<QRadioButton>(AdjustControl::RemoveTime)->click();
    EXPECT_EQ(NewDate(0), QStringLiteral("07/04/2014 10:30:10 PM"));
    span->findChild<QToolButton*>(QStringLiteral("sign"))->click(); // backwards, removed: forwards
    EXPECT_EQ(NewDate(0), QStringLiteral("07/05/2014 12:30:10 AM"));
    span->Field(DurationEdit::Part::Minutes)->setValue(30);
    EXPECT_EQ(NewDate(0), QStringLiteral("07/05/2014 01:00:10 AM"));
    EXPECT_EQ(NewDate(1), NoValidDate);

    Agree();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:05 01:00:10"));
    // A row the run changed shows the date its file holds now, not a second shift on top.
    EXPECT_EQ(NewDate(0), QStringLiteral("07/05/2014 01:00:10 AM"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("07/05/2014 01:00:10 AM"));
    EXPECT_EQ(Cell(1, 3), NoValidDate);
}

// The span from a reference row: pick the row, enter the moment it should show, and the span
// fields show that moment minus the date the row shows (over midnight, month and year ends,
// either way), the reference's New date is that moment, and the run shifts every file by it.
TEST_F(NewDateTest, AdjustTakesItsSpanFromAReferenceRow) {
    const QString clock = Jpeg(QStringLiteral("a.jpg"), "2016:02:28 23:40:00");
    const QString late = Jpeg(QStringLiteral("b.jpg"), "2016:02:29 23:59:59");
    const QString undated = Jpeg(QStringLiteral("c.jpg"));
    Open({clock, late, undated}, AdjustAction);
    auto& panel = CurrentPanel<CAdjustJpegExifTimestampDlg>();
    auto* add = panel.ControlAs<QRadioButton>(AdjustControl::AddTime);
    auto* remove = panel.ControlAs<QRadioButton>(AdjustControl::RemoveTime);
    ASSERT_EQ(panel.ReferenceFile()->count(), 3);
    EXPECT_EQ(panel.ReferenceFile()->itemText(1), QStringLiteral("b.jpg"));

    // Turned on, the reference starts as the photo shows it: no shift yet.
    panel.UseReference()->click();
    EXPECT_FALSE(panel.Duration()->isEnabled());
    EXPECT_EQ(panel.ReferenceNote()->text(), QStringLiteral("a.jpg shows 02/28/2016 11:40:00 PM."));
    EXPECT_EQ(panel.ReferenceMoment()->dateTime().time(), QTime(23, 40));
    EXPECT_EQ(SpanToWholeSeconds(panel.Duration()->Value()), 0);

    const struct {
        int row;
        QDateTime moment;
        std::int64_t span;   // signed whole seconds
        const char* newDate; // the reference row's New date
    } cases[] = {
        {0, QDateTime(QDate(2016, 3, 1), QTime(0, 20, 30), Qt::UTC), 88830,
         "03/01/2016 12:20:30 AM"},
        {1, QDateTime(QDate(2016, 2, 29), QTime(23, 0, 0), Qt::UTC), -3599,
         "02/29/2016 11:00:00 PM"},
        {0, QDateTime(QDate(2015, 12, 31), QTime(23, 40, 1), Qt::UTC), -59 * 86400 + 1,
         "12/31/2015 11:40:01 PM"},
        {1, QDateTime(QDate(2017, 1, 1), QTime(0, 0, 0), Qt::UTC), 26438401,
         "01/01/2017 12:00:00 AM"},
    };
    for (const auto& c : cases) {
        panel.ReferenceFile()->setCurrentIndex(c.row);
        panel.ReferenceMoment()->setDateTime(c.moment);
        EXPECT_EQ(SpanToWholeSeconds(panel.Duration()->Value()), c.span < 0 ? -c.span : c.span)
            << c.newDate;
        EXPECT_EQ(add->isChecked(), c.span > 0) << c.newDate;
        EXPECT_EQ(remove->isChecked(), c.span < 0) << c.newDate;
        EXPECT_EQ(NewDate(c.row), QString::fromLatin1(c.newDate));
        const std::unique_ptr<CExecute> executor = panel.CreateExecute(nullptr);
        EXPECT_EQ(dynamic_cast<CAdjustJpegExifExecute&>(*executor).GetOptions().spanSeconds,
                  static_cast<double>(c.span))
            << c.newDate;
    }

    // A row without a date gives no span: the note says why, and no run starts.
    panel.ReferenceFile()->setCurrentIndex(2);
    EXPECT_EQ(panel.ReferenceNote()->text(), QStringLiteral("c.jpg: ") + NoValidDate);
    EXPECT_EQ(panel.Duration()->Value(), 0.0);

    // The run shifts every file, the reference too; read again, the reference then gives 0.
    panel.ReferenceFile()->setCurrentIndex(0);
    panel.ReferenceMoment()->setDateTime(QDateTime(QDate(2016, 3, 1), QTime(0, 20, 30), Qt::UTC));
    Agree();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(clock), QByteArray("2016:03:01 00:20:30"));
    EXPECT_EQ(ReadCaptureDate(late), QByteArray("2016:03:02 00:40:29"));
    dialog->ReloadRows();
    EXPECT_EQ(panel.ReferenceFile()->currentIndex(), 0);
    EXPECT_EQ(panel.Duration()->Value(), 0.0);
    EXPECT_EQ(Perform(), QString::fromLatin1(AdjustText::NoSpan));
    EXPECT_EQ(ReadCaptureDate(clock), QByteArray("2016:03:01 00:20:30"));
}

// "One step apart": the step reaches the action, the New date column shows the files a step
// apart in list order, and the box and the step are kept.
TEST_F(NewDateTest, SetStepsTheFilesApartInListOrder) {
    const QStringList scans{Jpeg(QStringLiteral("scan1.jpg"), "2014:07:04 18:22:45"),
                            Jpeg(QStringLiteral("scan2.jpg")), Jpeg(QStringLiteral("scan3.jpg"))};
    Open(scans, SetAction);
    auto* panel = &CurrentPanel<CSetExifJPEGTimestampDlg>();
    panel->DateField()->setDate(QDate(2015, 1, 31));
    panel->TimeField()->setTime(QTime(23, 58));
    EXPECT_FALSE(panel->StepOn()->isChecked());
    EXPECT_FALSE(panel->Step()->isEnabled());
    EXPECT_EQ(NewDate(2), QStringLiteral("01/31/2015 11:58:00 PM"));

    panel->StepOn()->click();
    panel->Step()->Field(DurationEdit::Part::Seconds)->setValue(30);
    panel->Step()->Field(DurationEdit::Part::Minutes)->setValue(1);
    EXPECT_EQ(NewDate(0), QStringLiteral("01/31/2015 11:58:00 PM"));
    EXPECT_EQ(NewDate(1), QStringLiteral("01/31/2015 11:59:30 PM"));
    EXPECT_EQ(NewDate(2), QStringLiteral("02/01/2015 12:01:00 AM"));
    EXPECT_EQ(
        dynamic_cast<CSetJPEGExifExecute&>(*panel->CreateExecute(nullptr)).GetOptions().stepSeconds,
        90);

    // Kept across a switch to another action and back.
    dialog->SelectAction(AdjustAction);
    dialog->SelectAction(SetAction);
    panel = &CurrentPanel<CSetExifJPEGTimestampDlg>();
    EXPECT_TRUE(panel->StepOn()->isChecked());
    EXPECT_EQ(SpanToWholeSeconds(panel->Step()->Value()), 90);
    panel->StepOn()->click();
    EXPECT_EQ(
        dynamic_cast<CSetJPEGExifExecute&>(*panel->CreateExecute(nullptr)).GetOptions().stepSeconds,
        0);
}

TEST_F(NewDateTest, CopyFileDateShowsTheFileDateItWouldWrite) {
    const QString photo = Jpeg(QStringLiteral("scan.jpg"));
    ASSERT_TRUE(testsupport::SetUnixTimes(photo, 1462360455, 1462360455)); // 2016-05-04 13:14:15
    Open({photo}, CopyFileDateAction);
    ASSERT_EQ(NewDateColumn(), 3);
    EXPECT_EQ(Title(2), QStringLiteral("Created or Modified"));
    // The creation date where the file system keeps one, else why there is none.
    const QString created = Cell(0, 2);
    EXPECT_EQ(NewDate(0),
              created.isEmpty() ? QString::fromLatin1(ActionText::NoCreationDate) : created);

    auto& panel = CurrentPanel<CCopyFileCreationDateToExifDlg>();
    panel.ControlAs<QRadioButton>(CopyFileDateControl::UseModified)->click();
    EXPECT_EQ(NewDate(0), QStringLiteral("05/04/2016 01:14:15 PM"));
    Agree();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2016:05:04 13:14:15"));
}

// Copy-to-created shows in New date the date each file's times would get, and the "Taken on"
// header says that it becomes the creation date. On a file system whose creation dates can't
// be changed (the temporary folder's), the panel says so before the run, its first options
// are ones that succeed there ("Change Last modified date" ticked), and the New date says
// why nothing would be set once no time that can be set is asked for.
TEST_F(NewDateTest, CopyToCreatedShowsItsNewDateAndFirstOptionsThatSucceed) {
    const auto local = platform::GetCreationDateSupport(dir.Path());
    ASSERT_TRUE(local);
    if (local->changeable)
        GTEST_SKIP() << "the temporary folder keeps changeable creation dates";
    const QString photo = Jpeg(QStringLiteral("a.jpg"), "2015:06:01 10:00:00");
    Open({photo}, CopyToCreatedAction);
    ASSERT_EQ(NewDateColumn(), 3);
    EXPECT_EQ(dialog->Grid().model()->columnCount(), 5);
    auto& panel = CurrentPanel<CCopyRawOrJPEGDlg>();
    QCheckBox* modified = panel.ControlAs<QCheckBox>(CopyRawControl::ChangeModified);
    EXPECT_TRUE(modified->isChecked());
    EXPECT_TRUE(panel.ControlAs<QLabel>(CopyRawControl::FileSystemNote)->isVisible());
    EXPECT_EQ(NewDate(0), QStringLiteral("06/01/2015 10:00:00 AM"));
    // The user's choice stands: with nothing that can be set, the reason.
    modified->click();
    dialog->LoadDroppedFiles(DropList(QStringList{Jpeg(QStringLiteral("b.jpg"), nullptr)}));
    EXPECT_FALSE(modified->isChecked());
    EXPECT_EQ(NewDate(0), QStringLiteral("The file system does not allow changing the creation "
                                         "date."));
    modified->click();
    // The run does what the column promised.
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(QFileInfo(photo).lastModified(), QDateTime(QDate(2015, 6, 1), QTime(10, 0)));
    dialog->done(0);
    dialog.reset();

    Open({Jpeg(QStringLiteral("c.jpg"), "2015:06:01 10:00:00")}, CopyToCreatedAction);
    EXPECT_EQ(Title(1), QStringLiteral("Taken on"));
    EXPECT_EQ(dialog->Grid().model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("When the picture was taken: \"Perform Changes\" makes this the "
                             "file's new creation date"));
    // The other actions' headers have no such tooltip.
    dialog->SelectAction(SetAction);
    EXPECT_FALSE(dialog->Grid().model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// The four ways the radio buttons and the field's sign combine, said as the run shifts.
struct ShiftCase {
    bool add;
    bool backwardsSign;
    const char* text;
    double span; // seconds, as the executor gets it
};

class ShiftTextTest : public NewDateTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftTextTest, SaysTheShiftTheRunApplies) {
    const ShiftCase& c = GetParam();
    Open({}, AdjustAction);
    auto& panel = CurrentPanel<CAdjustJpegExifTimestampDlg>();
    QLabel* label = panel.ShiftText();
    ASSERT_NE(label, nullptr);
    // The amount keeps together on one line (its spaces do not break); read as plain spaces.
    const auto shown = [label] { return label->text().replace(QChar(0x00A0), QLatin1Char(' ')); };
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(shown(), QStringLiteral("No date is shifted: the time span is 0."));
    // Beside the field, not over it.
    EXPECT_GE(label->geometry().left(), panel.Duration()->geometry().right());

    DurationEdit* span = panel.Duration();
    span->Field(DurationEdit::Part::Hours)->setValue(1);
    span->Field(DurationEdit::Part::Minutes)->setValue(30);
    if (c.backwardsSign)
        span->findChild<QToolButton*>(QStringLiteral("sign"))->click();
    panel.ControlAs<QRadioButton>(c.add ? AdjustControl::AddTime : AdjustControl::RemoveTime)
        ->click();
    EXPECT_EQ(shown(), QString::fromLatin1(c.text));
    auto executor = panel.CreateExecute(nullptr);
    EXPECT_EQ(dynamic_cast<CAdjustJpegExifExecute&>(*executor).GetOptions().spanSeconds, c.span);

    // Every change shows at once.
    span->Field(DurationEdit::Part::Days)->setValue(2);
    span->Field(DurationEdit::Part::Seconds)->setValue(1);
    EXPECT_TRUE(shown().endsWith(QStringLiteral(" by 2 days 1 h 30 min 1 s")))
        << shown().toStdString();
    EXPECT_EQ(shown().contains(QStringLiteral("forwards")), c.span > 0);
    span->findChild<QToolButton*>(QStringLiteral("sign"))->click();
    EXPECT_EQ(shown().contains(QStringLiteral("forwards")), c.span < 0);
}

INSTANTIATE_TEST_SUITE_P(
    SignAndRadio, ShiftTextTest,
    ::testing::Values(ShiftCase{true, false, "Shifts every date forwards by 1 h 30 min", 5400},
                      ShiftCase{true, true, "Shifts every date backwards by 1 h 30 min", -5400},
                      ShiftCase{false, false, "Shifts every date backwards by 1 h 30 min", -5400},
                      ShiftCase{false, true, "Shifts every date forwards by 1 h 30 min", 5400}));

} // namespace
