// Each action end to end through the main dialog: the files handed over, the action chosen
// in the selector, its options set on the panel's widgets, "Perform Changes" pressed, and
// the outcome read back from the files (real exiftool) and from the grid's cells.

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QDateEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "actionfixtures.h"
#include "actionindex.h"
#include "platform/files.h"
#include "modalwatch.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/celldatereader.h"
#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/ui/panels/copyraworjpegdlg.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"
#include "tsl/main/droplist.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/actions/virtualfilelistparent.h"
#include "tsl/ui/durationedit.h"

namespace {

using namespace actionfixtures;
using testsupport::ScopedSettings;
using testsupport::ScopedTimeZone;
using testsupport::TempDir;

class MainDialogActionTest : public ::testing::Test {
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
        Select(action);
    }
    void Select(int action) {
        dialog->SelectAction(action);
        ASSERT_EQ(dialog->CurrentActionIndex(), action);
    }
    template <typename Panel> Panel& CurrentPanel() {
        auto* panel = dynamic_cast<Panel*>(dialog->CurrentPanel());
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    // The cell as the user sees it once its date has been read (the grid reads dates off the
    // window's thread: the first ask only queues the file).
    QString Cell(int row, int column) const {
        const QAbstractItemModel* model = dialog->Grid().model();
        (void)model->data(model->index(row, column), Qt::DisplayRole);
        CellDateReader* reader = dialog->Grid().Reader();
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return !reader->Busy();
        }));
        QApplication::processEvents();
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    }
    // Presses "Perform Changes"; the text of any box or dialog that opened on the way.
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

TEST_F(MainDialogActionTest, SetWritesTheChosenMomentIntoEveryImage) {
    const QString dated = Jpeg(QStringLiteral("a.jpg"), "2014:07:04 18:22:45");
    const QString undated = Jpeg(QStringLiteral("b.jpg"));
    Open({dated, undated}, SetAction);
    auto& panel = CurrentPanel<CSetExifJPEGTimestampDlg>();
    panel.DateField()->setDate(QDate(2015, 1, 2));
    panel.TimeField()->setTime(QTime(8, 30, 0));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("07/04/2014 06:22:45 PM"));
    EXPECT_EQ(Cell(1, 1), QString::fromLatin1(ActionText::NoExifInformation));

    EXPECT_EQ(Perform(), QStringLiteral("Please Confirm")); // agreement box still clear
    EXPECT_EQ(ReadCaptureDate(dated), QByteArray("2014:07:04 18:22:45"));

    panel.ControlAs<QCheckBox>(PanelControl::Agreement)->click();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(dated), QByteArray("2015:01:02 08:30:00"));
    EXPECT_EQ(ReadCaptureDate(undated), QByteArray("2015:01:02 08:30:00"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("01/02/2015 08:30:00 AM"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("01/02/2015 08:30:00 AM"));
    EXPECT_EQ(Cell(1, 3), QString());
}

TEST_F(MainDialogActionTest, CopyToCreatedConvertsAtOnceAndShowsWhyExt4Refuses) {
    ScopedTimeZone newYork("America/New_York");
    const QString photo = Jpeg(QStringLiteral("a.jpg"), "2015:06:01 10:00:00");
    const QString movie = dir.File(QStringLiteral("b.mov"));
    // A QuickTime movie created 2015-06-01 10:00:00 UTC (seconds since 1904).
    ASSERT_TRUE(testsupport::WriteFile(movie, MinimalMovie(3515997600U)));
    ASSERT_TRUE(testsupport::SetUnixTimes(photo, 1262300400, 1262300400));
    Open({photo, movie}, CopyToCreatedAction);
    // The movie's date is UTC by definition: it is shown in local time from the start.
    EXPECT_EQ(Cell(0, 1), QStringLiteral("06/01/2015 10:00:00 AM"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("06/01/2015 06:00:00 AM"));

    // "Convert from UTC" takes the photo's date, which names no zone, as UTC; the movie's
    // date stays the moment it names.
    CurrentPanel<CCopyRawOrJPEGDlg>().ControlAs<QCheckBox>(CopyRawControl::UtcToLocal)->click();
    EXPECT_EQ(Cell(1, 1), QStringLiteral("06/01/2015 06:00:00 AM"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("06/01/2015 06:00:00 AM"));

    // Without the modified date, which the first start ticks here, nothing can be set.
    auto* modified =
        CurrentPanel<CCopyRawOrJPEGDlg>().ControlAs<QCheckBox>(CopyRawControl::ChangeModified);
    ASSERT_TRUE(modified->isChecked());
    modified->click();
    EXPECT_EQ(Perform(), QString()); // no confirmation for file-system dates
    const QString reason =
        QStringLiteral("The file system does not allow changing the creation date.");
    EXPECT_EQ(Cell(0, 4), reason);
    EXPECT_EQ(Cell(1, 4), reason);
    QFileInfo info(photo);
    EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), 1262300400);
}

// The panel says beforehand when listed files lie where the creation date can't be changed,
// and follows the list as it changes; the run then sets what it can on those files, and
// their rows carry the mark of their own for a file partly done.
TEST_F(MainDialogActionTest, CopyToCreatedPanelSaysBeforehandWhereCreationDatesStay) {
    testsupport::NtfsMount ntfs;
    if (!ntfs.Available())
        GTEST_SKIP() << "needs a file system with a changeable creation date: "
                     << ntfs.Reason().toStdString();
    const QString onNtfs = ntfs.Path() + QStringLiteral("/n.jpg");
    ASSERT_TRUE(MakeJpeg(onNtfs));
    ASSERT_TRUE(SetCaptureDate(onNtfs, "2015:06:01 10:00:00"));
    const QString onExt4 = Jpeg(QStringLiteral("e.jpg"), "2015:06:01 10:00:00");
    Open({onNtfs}, CopyToCreatedAction);
    auto& panel = CurrentPanel<CCopyRawOrJPEGDlg>();
    QLabel* note = panel.ControlAs<QLabel>(CopyRawControl::FileSystemNote);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(note->text(), QString());

    // The temporary folder's file system (ext4 here) names itself.
    const auto local = platform::GetCreationDateSupport(dir.Path());
    ASSERT_TRUE(local);
    ASSERT_FALSE(local->changeable);
    const QString name =
        local->fileSystem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(local->fileSystem);
    dialog->LoadDroppedFiles(DropList(QStringList{onExt4}));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              QStringLiteral("Some listed files lie on file systems that keep no changeable "
                             "creation date%1; only the modified and accessed dates can be "
                             "set for them.")
                  .arg(name));

    // First start: the modified date, which can be set there, comes ticked with the note.
    EXPECT_TRUE(panel.ControlAs<QCheckBox>(CopyRawControl::ChangeModified)->isChecked());
    EXPECT_EQ(Perform(), QString());
    QCoreApplication::processEvents(); // the queued row refreshes
    CVirtualFileList& grid = dialog->Grid();
    ASSERT_GE(grid.Images().size(), 3u);
    const QImage partial = grid.Images()[ImagePartial].toImage();
    EXPECT_NE(partial, grid.Images()[ImageSucceeded].toImage());
    EXPECT_NE(partial, grid.Images()[ImageFailed].toImage());
    for (int row = 0; row < 2; ++row) {
        const bool ext4 = Cell(row, 0) == QStringLiteral("e.jpg");
        SCOPED_TRACE(Cell(row, 0).toStdString());
        const QImage mark =
            grid.model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
        EXPECT_EQ(mark, grid.Images()[ext4 ? ImagePartial : ImageSucceeded].toImage());
        EXPECT_EQ(Cell(row, 4),
                  ext4 ? QStringLiteral("The creation date was left as it was: the file system "
                                        "does not allow changing it. The modified date was set.")
                       : QString());
    }
    EXPECT_EQ(QFileInfo(onExt4).lastModified(), QDateTime(QDate(2015, 6, 1), QTime(10, 0)));

    // Only files where it can't be changed.
    dialog->done(0);
    dialog.reset();
    Open({onExt4}, CopyToCreatedAction);
    EXPECT_EQ(
        CurrentPanel<CCopyRawOrJPEGDlg>().ControlAs<QLabel>(CopyRawControl::FileSystemNote)->text(),
        QStringLiteral("The listed files lie on file systems that keep no changeable "
                       "creation date%1; only their modified and accessed dates can be "
                       "set.")
            .arg(name));
}

TEST_F(MainDialogActionTest, CopyFileDateSwitchesItsColumnAndWritesTheModifiedDate) {
    const QString photo = Jpeg(QStringLiteral("scan.jpg"));
    ASSERT_TRUE(testsupport::SetUnixTimes(photo, 1462360455, 1462360455)); // 2016-05-04 13:14:15
    Open({photo}, CopyFileDateAction);
    const QString modified = QStringLiteral("05/04/2016 01:14:15 PM");
    EXPECT_NE(Cell(0, 2), modified); // the creation date: when the test made the file
    auto& panel = CurrentPanel<CCopyFileCreationDateToExifDlg>();
    panel.ControlAs<QRadioButton>(CopyFileDateControl::UseModified)->click();
    EXPECT_EQ(Cell(0, 2), modified);
    panel.ControlAs<QCheckBox>(PanelControl::Agreement)->click();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2016:05:04 13:14:15"));
    EXPECT_EQ(Cell(0, 1), modified);
}

TEST_F(MainDialogActionTest, AdjustShiftsAndKeepsItsOptionsAcrossActions) {
    const QString photo = Jpeg(QStringLiteral("late.jpg"), "2014:07:04 23:30:10");
    Open({photo}, AdjustAction);
    {
        auto& panel = CurrentPanel<CAdjustJpegExifTimestampDlg>();
        panel.ControlAs<QCheckBox>(PanelControl::Agreement)->click();
        EXPECT_EQ(Perform(), QString::fromLatin1(AdjustText::NoSpan));
        panel.Duration()->Field(DurationEdit::Part::Hours)->setValue(1);
    }
    Select(SetAction);
    Select(AdjustAction);
    auto& panel = CurrentPanel<CAdjustJpegExifTimestampDlg>();
    EXPECT_EQ(panel.Duration()->Field(DurationEdit::Part::Hours)->value(), 1);
    EXPECT_TRUE(panel.ControlAs<QCheckBox>(PanelControl::Agreement)->isChecked());
    EXPECT_TRUE(panel.ControlAs<QRadioButton>(AdjustControl::AddTime)->isChecked());
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:05 00:30:10"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("07/05/2014 12:30:10 AM"));
}

// With "Folders" ticked (as on first start) each folder is a row of its own. No action
// changes a folder: its row gets the neutral mark and "Folder: not changed.", never the cross,
// and no "Taken on" text, also for a folder named like a photo; the files still get theirs.
TEST_F(MainDialogActionTest, FolderRowsAreNotChangedByAnyAction) {
    const QString trip = dir.File(QStringLiteral("trip"));
    ASSERT_TRUE(QDir().mkpath(trip + QStringLiteral("/day.jpg")));
    Jpeg(QStringLiteral("trip/a.jpg"), "2014:07:04 10:00:00");
    Jpeg(QStringLiteral("trip/day.jpg/b.jpg"), "2014:07:04 10:00:00");
    const QStringList folders = {QStringLiteral("trip"), QStringLiteral("day.jpg")};

    for (int action : {SetAction, CopyToCreatedAction, CopyFileDateAction, AdjustAction}) {
        SCOPED_TRACE(action);
        Open({trip}, action);
        if (auto* agreement = dialog->CurrentPanel()->ControlAs<QCheckBox>(PanelControl::Agreement);
            agreement && !agreement->isChecked())
            agreement->click();
        if (action == AdjustAction)
            CurrentPanel<CAdjustJpegExifTimestampDlg>()
                .Duration()
                ->Field(DurationEdit::Part::Hours)
                ->setValue(1);
        CVirtualFileList& grid = dialog->Grid();
        ASSERT_EQ(grid.RowCount(), 4);
        EXPECT_EQ(Perform(), QString());
        QCoreApplication::processEvents(); // the queued row refreshes

        const int messageColumn = grid.model()->columnCount() - 1;
        const QImage notChanged = grid.Images()[ImageNotChanged].toImage();
        for (int row = 0; row < grid.RowCount(); ++row) {
            const QString name = Cell(row, 0);
            SCOPED_TRACE(name.toStdString());
            const QImage mark =
                grid.model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
            ASSERT_FALSE(mark.isNull());
            if (folders.contains(name)) {
                EXPECT_EQ(mark, notChanged);
                EXPECT_NE(mark, grid.Images()[ImageFailed].toImage());
                EXPECT_EQ(Cell(row, messageColumn), QStringLiteral("Folder: not changed."));
                EXPECT_EQ(Cell(row, 1), QString());
            } else {
                EXPECT_NE(mark, notChanged);
            }
        }
        dialog->done(0);
        dialog.reset();
    }
}

// Without an ExifTool to start, the "Taken on" cells and the rows of a run say so and why,
// instead of "No EXIF information found"; a photo whose dates lie in EXIF alone, which needs
// no ExifTool, is read and written all the same.
TEST_F(MainDialogActionTest, WithoutExifToolCellsAndRowsSayItCouldNotBeStarted) {
    if (QFile::exists(testsupport::BinDir() + QStringLiteral("/exiftool")))
        GTEST_SKIP() << "an exiftool lies beside the library";
    const QString photo = Jpeg(QStringLiteral("a.jpg"), "2014:07:04 18:22:45");
    // A copy in XMP too: only ExifTool writes this one.
    ASSERT_TRUE(SetTags(photo, {QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 18:22:45")}));
    const QString plain = Jpeg(QStringLiteral("b.jpg"), "2014:07:04 18:22:45");
    const QString why = QStringLiteral("ExifTool could not be started: No ExifTool program was "
                                       "found beside the library or on PATH");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.File(QStringLiteral("no-programs-here"))));
    struct RestorePath {
        QByteArray value;
        ~RestorePath() { qputenv("PATH", value); }
    } restore{path};

    Open({photo, plain}, SetAction);
    EXPECT_EQ(Cell(0, 1), why);
    EXPECT_EQ(Cell(1, 1), QStringLiteral("07/04/2014 06:22:45 PM"));
    auto& panel = CurrentPanel<CSetExifJPEGTimestampDlg>();
    if (!panel.ControlAs<QCheckBox>(PanelControl::Agreement)->isChecked())
        panel.ControlAs<QCheckBox>(PanelControl::Agreement)->click();
    EXPECT_EQ(Perform(), QString());
    EXPECT_EQ(Cell(0, 3), why);
    EXPECT_EQ(Cell(0, 1), why);
    EXPECT_EQ(Cell(1, 3), QString());
    qputenv("PATH", path);
    EXPECT_NE(ReadCaptureDate(plain), QByteArray("2014:07:04 18:22:45"));
    EXPECT_EQ(
        dialog->Grid().model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
        dialog->Grid().Images()[ImageFailed].toImage());
}

} // namespace
