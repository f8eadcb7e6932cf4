// `tsl --batch` run as its own process on real files with the real exiftool: the same file
// contents as a run through the window, previews that write nothing, exit codes, reports
// and Ctrl+C.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSet>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "../actions/modalwatch.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"
#include "tsl/ui/window/maindlg.h"
#include "tsl/ui/window/runlistdlg.h"
#include "tsl/ui/window/virtualfilelist.h"
#include "tsl/ui/durationedit.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

using Result = testsupport::ProgramResult;

QString Tsl() {
    return testsupport::BinDir() + QStringLiteral("/tsl");
}

// extraEnv: NAME=value settings added to the environment of the run.
Result Batch(const QStringList& arguments, const QStringList& extraEnv = {}) {
    testsupport::Program program(Tsl(), QStringList{QStringLiteral("--batch")} + arguments);
    for (const QString& setting : extraEnv)
        program.setEnv.push_back(QFile::encodeName(setting));
    return testsupport::RunProgram(program, std::chrono::minutes(5));
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(Tsl())) << "the tsl program is not built";
        ASSERT_TRUE(StartMetadataEngine());
    }
    // Two identical photos: one for the batch run, one for the window's run.
    std::pair<QString, QString> Twins(const QString& name, const char* dateText) {
        QDir().mkpath(dir.File(QStringLiteral("batch")));
        QDir().mkpath(dir.File(QStringLiteral("window")));
        const QString a = dir.File(QStringLiteral("batch/") + name);
        const QString b = dir.File(QStringLiteral("window/") + name);
        EXPECT_TRUE(MakeJpeg(a));
        if (dateText) {
            EXPECT_TRUE(SetCaptureDate(a, dateText));
        }
        EXPECT_TRUE(QFile::copy(a, b));
        return {a, b};
    }
    void OpenWindow(const QString& path, int action) {
        dialog = std::make_unique<CMainDlg>(std::make_unique<QStringList>(QStringList{path}));
        ASSERT_TRUE(dialog->Initialise());
        dialog->show();
        dialog->SelectAction(action);
    }
    QString PerformInWindow() {
        const QString seen = TextOfModal(
            [this] { dialog->ControlAs<QPushButton>(MainControl::PerformButton)->click(); });
        dialog->done(0);
        dialog.reset();
        return seen;
    }
    void Agree() { dialog->CurrentPanel()->ControlAs<QCheckBox>(PanelControl::Agreement)->click(); }

    testsupport::ScopedSettings settings;
    testsupport::ScopedTimeZone zone{"UTC0"};
    TempDir dir;
    std::unique_ptr<CMainDlg> dialog;
};

TEST_F(BatchRun, SetWritesTheSameBytesAsTheWindow) {
    const auto [batch, window] = Twins(QStringLiteral("a.jpg"), "2014:07:04 18:22:45");
    const Result r = Batch({QStringLiteral("set"), QStringLiteral("--date"),
                            QStringLiteral("2015-01-02"), QStringLiteral("--time"),
                            QStringLiteral("08:30"), QStringLiteral("--accept-risk"), batch});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadCaptureDate(batch), QByteArray("2015:01:02 08:30:00"));

    OpenWindow(window, 0);
    auto* panel = dynamic_cast<CSetExifJPEGTimestampDlg*>(dialog->CurrentPanel());
    ASSERT_NE(panel, nullptr);
    panel->DateField()->setDate(QDate(2015, 1, 2));
    panel->TimeField()->setTime(QTime(8, 30, 0));
    Agree();
    EXPECT_EQ(PerformInWindow(), QString());
    EXPECT_EQ(testsupport::ReadFile(batch), testsupport::ReadFile(window));
}

TEST_F(BatchRun, CopyFileDateWritesTheSameBytesAsTheWindow) {
    const auto [batch, window] = Twins(QStringLiteral("scan.jpg"), nullptr);
    for (const QString& p : {batch, window})
        ASSERT_TRUE(
            testsupport::SetUnixTimes(p, 1462367655, 1462367655)); // 2016-05-04 13:14:15 UTC
    const Result r = Batch({QStringLiteral("copy-file-date"), QStringLiteral("--use"),
                            QStringLiteral("modified"), QStringLiteral("--accept-risk"), batch});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadCaptureDate(batch), QByteArray("2016:05:04 13:14:15"));

    OpenWindow(window, 2);
    dialog->CurrentPanel()->ControlAs<QRadioButton>(CopyFileDateControl::UseModified)->click();
    Agree();
    EXPECT_EQ(PerformInWindow(), QString());
    EXPECT_EQ(testsupport::ReadFile(batch), testsupport::ReadFile(window));
}

TEST_F(BatchRun, AdjustWritesTheSameBytesAsTheWindowAndPreviewsWithoutWriting) {
    const auto [batch, window] = Twins(QStringLiteral("a.jpg"), "2014:07:04 23:30:10");
    const QByteArray before = testsupport::ReadFile(batch);
    const Result preview = Batch({QStringLiteral("adjust"), QStringLiteral("--add"),
                                  QStringLiteral("1h"), QStringLiteral("--dry-run"), batch});
    EXPECT_EQ(preview.exitCode, 0) << preview.err.toStdString();
    EXPECT_TRUE(preview.out.contains("2014-07-05T00:30:10")) << preview.out.toStdString();
    EXPECT_EQ(testsupport::ReadFile(batch), before) << "a preview writes nothing";

    const Result r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
                            QStringLiteral("--accept-risk"), batch});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadCaptureDate(batch), QByteArray("2014:07:05 00:30:10"));

    OpenWindow(window, 3);
    auto* panel = dynamic_cast<CAdjustJpegExifTimestampDlg*>(dialog->CurrentPanel());
    ASSERT_NE(panel, nullptr);
    panel->Duration()->Field(DurationEdit::Part::Hours)->setValue(1);
    Agree();
    EXPECT_EQ(PerformInWindow(), QString());
    EXPECT_EQ(testsupport::ReadFile(batch), testsupport::ReadFile(window));
}

// A run of the window keeps a journal as batch runs do: `tsl --batch undo` takes it back.
// With --zone the dry run shows the new date in the zone, from the clock time the file holds
// (10:00 at +05:30, whatever the computer's zone), and the run writes it so.
TEST_F(BatchRun, AdjustIntoAZonePreviewsWhatItWrites) {
    const auto [batch, unused] = Twins(QStringLiteral("a.jpg"), "2014:07:04 10:00:00");
    ASSERT_TRUE(SetTags(batch, {QStringLiteral("-ExifIFD:OffsetTimeOriginal=+05:30")}));
    const QStringList args{QStringLiteral("adjust"), QStringLiteral("--add"),  QStringLiteral("8h"),
                           QStringLiteral("--zone"), QStringLiteral("+09:00"), batch};
    const Result preview = Batch(args + QStringList{QStringLiteral("--dry-run")});
    EXPECT_EQ(preview.exitCode, 0) << preview.err.toStdString();
    EXPECT_TRUE(preview.out.contains("\t2014-07-04T18:00:00+09:00")) << preview.out.toStdString();
    const Result r = Batch(args + QStringList{QStringLiteral("--accept-risk")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadDateCopies(batch), QByteArray("[ExifIFD] DateTimeOriginal: 2014:07:04 18:00:00\n"
                                                "[ExifIFD] OffsetTimeOriginal: +09:00\n"));
}

TEST_F(BatchRun, AWindowRunIsTakenBackByUndo) {
    TempDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.Path()));
    const auto [unused, window] = Twins(QStringLiteral("a.jpg"), "2014:07:04 23:30:10");
    OpenWindow(window, 3);
    auto* panel = dynamic_cast<CAdjustJpegExifTimestampDlg*>(dialog->CurrentPanel());
    ASSERT_NE(panel, nullptr);
    panel->Duration()->Field(DurationEdit::Part::Hours)->setValue(1);
    Agree();
    EXPECT_EQ(PerformInWindow(), QString());
    EXPECT_EQ(ReadCaptureDate(window), QByteArray("2014:07:05 00:30:10"));
    const Result r = Batch({QStringLiteral("undo"), QStringLiteral("--accept-risk")},
                           {QStringLiteral("XDG_STATE_HOME=") + state.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(ReadCaptureDate(window), QByteArray("2014:07:04 23:30:10"));

    // "Undo a Run..." in the window lists the kept runs, newest (here the undo) first and
    // picked, and asks before it takes one back (No leaves everything); then the photo is
    // shifted again, and the window says so.
    OpenWindow(window, 3);
    QPushButton* undo = dialog->UndoRunButton();
    ASSERT_NE(undo, nullptr);
    const auto takeBack = [&](QMessageBox::StandardButton answer) {
        QStringList seen;
        QTimer answering;
        answering.setInterval(10);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* list = qobject_cast<RunListDlg*>(modal)) {
                seen << list->List()->currentItem()->text(1);
                list->TakeBackButton()->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->text();
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->accept();
            }
        });
        answering.start();
        undo->click();
        answering.stop();
        return seen;
    };
    QStringList seen = takeBack(QMessageBox::No);
    ASSERT_EQ(seen.size(), 2) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen[0], QStringLiteral("Undo"));
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("Take back this run (Undo")))
        << seen[1].toStdString();
    EXPECT_EQ(ReadCaptureDate(window), QByteArray("2014:07:04 23:30:10"));
    seen = takeBack(QMessageBox::Yes);
    ASSERT_EQ(seen.size(), 3) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen[2], QStringLiteral("The run was taken back: 1 restored, 0 not changed, 0 left "
                                      "alone, 0 failed."));
    EXPECT_EQ(ReadCaptureDate(window), QByteArray("2014:07:05 00:30:10"));
    dialog->done(0);
    dialog.reset();
    qputenv("XDG_STATE_HOME", oldState);
}

// "Keep the files' modified dates" on the adjust panel keeps each file's modified date to the
// nanosecond; without it the date becomes the moment of writing, and "Undo last run" gives
// the modified date back as it was before that run.
TEST_F(BatchRun, TheWindowKeepsModifiedDatesByChoiceAndItsUndoGivesThemBack) {
    TempDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.Path()));
    const auto [unused, photo] = Twins(QStringLiteral("a.jpg"), "2014:07:04 23:30:10");
    // Odd fractions, and an access time before the modified time: reading moves it.
    const timespec before[2] = {{1262304000, 123456789}, {1262304600, 987654321}};
    const auto times = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        return std::pair(std::pair(st.st_atim.tv_sec, st.st_atim.tv_nsec),
                         std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    };
    const auto setBefore = [&] {
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), before, 0), 0);
    };
    const auto modifiedBefore = std::pair(before[1].tv_sec, before[1].tv_nsec);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        setBefore();
        OpenWindow(photo, 3);
        auto* panel = dynamic_cast<CAdjustJpegExifTimestampDlg*>(dialog->CurrentPanel());
        ASSERT_NE(panel, nullptr);
        auto* keepBox = panel->ControlAs<QCheckBox>(PanelControl::KeepModified);
        ASSERT_NE(keepBox, nullptr);
        EXPECT_FALSE(keepBox->isChecked()); // the default, and after a run without it
        if (keep)
            keepBox->click();
        panel->Duration()->Field(DurationEdit::Part::Hours)->setValue(1);
        if (!panel->ControlAs<QCheckBox>(PanelControl::Agreement)->isChecked())
            Agree();
        EXPECT_EQ(PerformInWindow(), QString());
        if (keep) {
            EXPECT_EQ(times(photo).second, modifiedBefore);
            EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:05 00:30:10"));
        } else {
            EXPECT_NE(times(photo).second, modifiedBefore);
            EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:05 01:30:10"));
        }
        // The box is remembered: clear it for the next run.
        OpenWindow(photo, 3);
        keepBox = dialog->CurrentPanel()->ControlAs<QCheckBox>(PanelControl::KeepModified);
        EXPECT_EQ(keepBox->isChecked(), keep);
        if (keepBox->isChecked())
            keepBox->click();
        dialog->done(0);
        dialog.reset();
    }

    OpenWindow(photo, 3);
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // The list of runs comes first, the newest picked: the run just made.
        if (auto* list = qobject_cast<RunListDlg*>(QApplication::activeModalWidget())) {
            list->TakeBackButton()->click();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            box->accept();
    });
    answer.start();
    dialog->UndoRunButton()->click();
    answer.stop();
    dialog->done(0);
    dialog.reset();
    // (The window's own reading of the list may move the access time before a run; the
    // batch tests check it.)
    EXPECT_EQ(times(photo).second, modifiedBefore);
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:05 00:30:10"));
    qputenv("XDG_STATE_HOME", oldState);
}

TEST_F(BatchRun, ExitCodesTellSuccessFailureAndRefusal) {
    const auto [photo, unused] = Twins(QStringLiteral("a.jpg"), "2014:07:04 10:00:00");
    const QString png = dir.File(QStringLiteral("batch/b.mp3"));
    ASSERT_TRUE(testsupport::WriteFile(png, "not really"));
    const QByteArray before = testsupport::ReadFile(photo);

    Result r =
        Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"), photo});
    EXPECT_EQ(r.exitCode, 2) << "no --accept-risk";
    EXPECT_TRUE(r.err.contains("--accept-risk"));
    r = Batch({QStringLiteral("adjust"), QStringLiteral("--remove"), QStringLiteral("0s"),
               QStringLiteral("--accept-risk"), photo});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("You need to specify the time span to add or remove."));
    r = Batch({QStringLiteral("adjust"), QStringLiteral("--bogus"), photo});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(testsupport::ReadFile(photo), before) << "refusals write nothing";

    r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
               QStringLiteral("--accept-risk"), photo, png});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("File extension not supported.")) << r.out.toStdString();
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
}

// A folder of good photos is a successful run: without --folders only the photos have lines;
// with it each folder has one, "not changed", which neither fails the run nor counts as a file.
// Files found in the folders whose type no action takes (notes, a .DS_Store) are passed over
// as ExifTool passes over them: no failure, no change, lines only with --all-rows. A file of
// such a type named directly is the run's, and fails.
TEST_F(BatchRun, FoldersOfGoodPhotosSucceedAndHaveLinesOnlyWhenAsked) {
    const QString trip = dir.File(QStringLiteral("trip"));
    const QString day = trip + QStringLiteral("/day");
    ASSERT_TRUE(QDir().mkpath(day));
    const QString a = trip + QStringLiteral("/a.jpg");
    const QString b = day + QStringLiteral("/b.jpg");
    for (const QString& photo : {a, b}) {
        ASSERT_TRUE(MakeJpeg(photo));
        ASSERT_TRUE(SetCaptureDate(photo, "2014:07:04 10:00:00"));
    }
    const QString notes = trip + QStringLiteral("/notes.txt");
    const QString finderInfo = day + QStringLiteral("/.DS_Store");
    ASSERT_TRUE(testsupport::WriteFile(notes, "the light was good\n"));
    ASSERT_TRUE(testsupport::WriteFile(finderInfo, QByteArray("\0\0\0\1Bud1", 8)));
    struct Case {
        QStringList options;
        bool folderLines;
        bool skippedLines;
        const char* fileStatus;
        const char* summary;
    };
    const QString folders = QStringLiteral("--folders");
    const QString allRows = QStringLiteral("--all-rows");
    const QString dryRun = QStringLiteral("--dry-run");
    const Case cases[] = {
        {{},
         false,
         false,
         "ok",
         "Processed 2 files: 2 succeeded, 0 failed; 2 files of other types skipped\n"},
        {{folders},
         true,
         false,
         "ok",
         "Processed 2 files: 2 succeeded, 0 failed; 2 folders not changed; 2 files of other "
         "types skipped\n"},
        {{folders, dryRun},
         true,
         false,
         "would write",
         "Preview of 2 files: 2 would change, 0 failed; 2 folders not changed; 2 files of "
         "other types skipped\n"},
        {{allRows},
         false,
         true,
         "ok",
         "Processed 2 files: 2 succeeded, 0 failed; 2 files of other types skipped\n"},
        {{allRows, folders, dryRun},
         true,
         true,
         "would write",
         "Preview of 2 files: 2 would change, 0 failed; 2 folders not changed; 2 files of "
         "other types skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        const Result r = Batch(QStringList{QStringLiteral("adjust"), QStringLiteral("--add"),
                                           QStringLiteral("1h"), QStringLiteral("--accept-risk"),
                                           QStringLiteral("--report"), QStringLiteral("json")} +
                               c.options + QStringList{trip});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(c.summary)) << r.err.toStdString();
        QMap<QString, QJsonObject> lines;
        for (const QJsonValue& line : QJsonDocument::fromJson(r.out).array())
            lines.insert(line.toObject()[QStringLiteral("path")].toString(), line.toObject());
        QStringList expected = {a, b};
        if (c.folderLines)
            expected << trip << day;
        if (c.skippedLines)
            expected << notes << finderInfo;
        expected.sort();
        EXPECT_EQ(lines.keys(), expected) << r.out.toStdString();
        for (const QString& folder : {trip, day}) {
            if (!lines.contains(folder))
                continue;
            EXPECT_EQ(lines[folder][QStringLiteral("status")].toString(),
                      QStringLiteral("not changed"));
            EXPECT_EQ(lines[folder][QStringLiteral("message")].toString(),
                      QStringLiteral("Folder: not changed."));
        }
        for (const QString& other : {notes, finderInfo}) {
            if (!lines.contains(other))
                continue;
            EXPECT_EQ(lines[other][QStringLiteral("status")].toString(),
                      QStringLiteral("not changed"));
            EXPECT_EQ(lines[other][QStringLiteral("message")].toString(),
                      QStringLiteral("Skipped: no action changes this type of file."));
        }
        for (const QString& photo : {a, b})
            EXPECT_EQ(lines[photo][QStringLiteral("status")].toString(),
                      QString::fromLatin1(c.fileStatus));
    }
    // Shifted by each of the three runs, not by the previews.
    EXPECT_EQ(ReadCaptureDate(a), QByteArray("2014:07:04 13:00:00"));
    EXPECT_EQ(ReadCaptureDate(b), QByteArray("2014:07:04 13:00:00"));

    // Named directly, the same file is the run's, and fails; the photos named with it are
    // written.
    const Result r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
                            QStringLiteral("--accept-risk"), notes, a});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains("failed\t" + QFile::encodeName(notes) + "\tFile extension not supported.\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.endsWith("Processed 2 files: 1 succeeded, 1 failed\n"))
        << r.err.toStdString();
    EXPECT_EQ(testsupport::ReadFile(notes), QByteArray("the light was good\n"));
}

// Without an ExifTool to start, every action's rows, and their "Taken on", say that ExifTool
// could not be started and why, in runs and in previews; nothing is written. (The photo keeps
// a copy of its date in XMP, which only ExifTool reads and writes.)
TEST_F(BatchRun, WithoutExifToolEveryActionSaysItCouldNotBeStarted) {
    if (QFile::exists(testsupport::BinDir() + QStringLiteral("/exiftool")))
        GTEST_SKIP() << "an exiftool lies beside the library";
    const auto [photo, unused] = Twins(QStringLiteral("a.jpg"), "2014:07:04 10:00:00");
    ASSERT_TRUE(SetTags(photo, {QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00")}));
    const QByteArray before = testsupport::ReadFile(photo);
    const QString why = QStringLiteral("ExifTool could not be started: No ExifTool program was "
                                       "found beside the library or on PATH");
    const std::vector<QStringList> actions = {
        {QStringLiteral("set"), QStringLiteral("--date"), QStringLiteral("2015-01-02"),
         QStringLiteral("--time"), QStringLiteral("08:30")},
        {QStringLiteral("set"), QStringLiteral("--time"), QStringLiteral("08:30")},
        {QStringLiteral("copy-to-created")},
        {QStringLiteral("copy-file-date")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
         QStringLiteral("--dry-run")},
    };
    for (const QStringList& action : actions) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        const Result r =
            Batch(action + QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--report"),
                                       QStringLiteral("json"), photo},
                  {QStringLiteral("PATH=") + dir.File(QStringLiteral("no-programs-here"))});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QJsonArray lines = QJsonDocument::fromJson(r.out).array();
        ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
        const QJsonObject line = lines[0].toObject();
        EXPECT_EQ(line[QStringLiteral("message")].toString(), why);
        EXPECT_EQ(line[QStringLiteral("taken_on")].toString(), QString()) << "a date or nothing";
    }
    EXPECT_EQ(testsupport::ReadFile(photo), before);
}

TEST_F(BatchRun, ReportsHoldOneRecordPerFile) {
    const auto [a, unusedA] = Twins(QStringLiteral("a.jpg"), "2014:07:04 10:00:00");
    const auto [b, unusedB] = Twins(QStringLiteral("b, \"quoted\".jpg"), nullptr);
    const QStringList common = {QStringLiteral("adjust"),
                                QStringLiteral("--add"),
                                QStringLiteral("1m"),
                                QStringLiteral("--dry-run"),
                                a,
                                b};

    const Result json =
        Batch(common + QStringList{QStringLiteral("--report"), QStringLiteral("json")});
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    ASSERT_EQ(doc.array().size(), 2);
    EXPECT_EQ(doc.array()[0].toObject()[QStringLiteral("new_date")].toString(),
              QStringLiteral("2014-07-04T10:01:00"));
    EXPECT_EQ(doc.array()[1].toObject()[QStringLiteral("message")].toString(),
              QString::fromLatin1(ActionText::NoValidCaptureDate));

    const Result csv =
        Batch(common + QStringList{QStringLiteral("--report"), QStringLiteral("csv")});
    // Records end in CR LF, as RFC 4180 has them.
    EXPECT_EQ(csv.out.count("\r\n"), 3) << csv.out.toStdString();
    EXPECT_EQ(csv.out.count('\n'), 3) << csv.out.toStdString();
    const QList<QByteArray> lines = csv.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << csv.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("path,status"));
    EXPECT_TRUE(lines[2].contains("\"b, \"\"quoted\"\".jpg\"") ||
                lines[2].contains("\"\"quoted\"\""));
}

TEST_F(BatchRun, SeveralWorkersWriteWhatOneWorkerWrites) {
    // Two identical folders of photos with different dates; in each, a link to the first
    // photo, listed before it and followed: the photo is shifted once, through the link, and
    // its own row says so (not changed, which is no failure).
    const QStringList folders = {dir.File(QStringLiteral("one")),
                                 dir.File(QStringLiteral("three"))};
    for (const QString& folder : folders) {
        QDir().mkpath(folder);
        for (int i = 0; i < 9; ++i) {
            const QString path = folder + QStringLiteral("/p%1.jpg").arg(i);
            ASSERT_TRUE(MakeJpeg(path));
            ASSERT_TRUE(SetCaptureDate(path, QStringLiteral("2014:07:%1 10:00:00")
                                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                                 .toLatin1()
                                                 .constData()));
        }
        ASSERT_TRUE(QFile::link(folder + QStringLiteral("/p0.jpg"),
                                folder + QStringLiteral("/p0-link.jpg")));
    }
    QList<QJsonArray> reports;
    for (const auto& [folder, jobs] : {std::pair{folders[0], "1"}, std::pair{folders[1], "3"}}) {
        const Result r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"),
                                QStringLiteral("1d1h"), QStringLiteral("--accept-risk"),
                                QStringLiteral("--jobs"), QString::fromLatin1(jobs),
                                QStringLiteral("--no-folders"), QStringLiteral("--follow-links"),
                                QStringLiteral("--report"), QStringLiteral("json"), folder});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Processed 10 files: 9 succeeded, 0 failed, 1 not changed"))
            << r.err.toStdString();
        reports << QJsonDocument::fromJson(r.out).array();
    }
    ASSERT_EQ(reports[0].size(), 10); // nine photos and the link
    ASSERT_EQ(reports[1].size(), 10);
    for (int report = 0; report < 2; ++report) {
        for (const QJsonValue& row : reports[report]) {
            const QJsonObject o = row.toObject();
            const QString path = o[QStringLiteral("path")].toString();
            if (path == folders[report] + QStringLiteral("/p0.jpg")) {
                EXPECT_EQ(o[QStringLiteral("status")].toString(), QStringLiteral("not changed"));
                EXPECT_EQ(o[QStringLiteral("message")].toString(),
                          QStringLiteral("Same file as %1/p0-link.jpg; not changed again.")
                              .arg(folders[report]));
            } else {
                EXPECT_EQ(o[QStringLiteral("status")].toString(), QStringLiteral("ok"))
                    << path.toStdString();
            }
        }
    }
    for (int i = 0; i < 9; ++i) {
        const QString name = QStringLiteral("/p%1.jpg").arg(i);
        EXPECT_EQ(testsupport::ReadFile(folders[1] + name),
                  testsupport::ReadFile(folders[0] + name))
            << i;
    }
    EXPECT_EQ(ReadCaptureDate(folders[1] + QStringLiteral("/p0.jpg")),
              QByteArray("2014:07:02 11:00:00"));
    EXPECT_EQ(ReadCaptureDate(folders[1] + QStringLiteral("/p8.jpg")),
              QByteArray("2014:07:10 11:00:00"));
}

// Every action changes a file once, however many rows lead to it: the later row of a hard
// link says which row changed it, and is no failure (the run exits 0). A preview says the
// same of that row.
TEST_F(BatchRun, EveryActionChangesAFileOnceThroughItsFirstRow) {
    const std::vector<QStringList> actions = {
        {QStringLiteral("set"), QStringLiteral("--time"), QStringLiteral("08:30")},
        {QStringLiteral("copy-to-created"), QStringLiteral("--modified")},
        {QStringLiteral("copy-file-date"), QStringLiteral("--use"), QStringLiteral("modified")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
         QStringLiteral("--dry-run")},
    };
    for (const QStringList& action : actions) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        const QString folder = dir.File(QStringLiteral("same-") + action.join(QString()));
        QDir().mkpath(folder);
        const QString first = folder + QStringLiteral("/a.jpg");
        const QString later = folder + QStringLiteral("/b.jpg");
        ASSERT_TRUE(MakeJpeg(first));
        ASSERT_TRUE(SetCaptureDate(first, "2014:07:04 10:00:00"));
        ASSERT_EQ(link(QFile::encodeName(first).constData(), QFile::encodeName(later).constData()),
                  0);
        const Result r = Batch(
            action + QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--no-folders"),
                                 QStringLiteral("--report"), QStringLiteral("json"), folder});
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        ASSERT_EQ(rows.size(), 2) << r.out.toStdString() << r.err.toStdString();
        // The exit status is the first row's alone (copy-to-created is partly done where
        // creation dates can't be changed).
        const QString firstStatus = rows[0].toObject()[QStringLiteral("status")].toString();
        EXPECT_EQ(r.exitCode,
                  firstStatus == QLatin1String("ok") || firstStatus == QLatin1String("would write")
                      ? 0
                      : 1)
            << r.err.toStdString();
        EXPECT_EQ(rows[0].toObject()[QStringLiteral("path")].toString(), first);
        const QJsonObject second = rows[1].toObject();
        EXPECT_EQ(second[QStringLiteral("path")].toString(), later);
        const bool preview = action.contains(QStringLiteral("--dry-run"));
        EXPECT_EQ(second[QStringLiteral("status")].toString(), QStringLiteral("not changed"));
        EXPECT_TRUE(r.err.contains(", 0 failed, 1 not changed")) << r.err.toStdString();
        EXPECT_EQ(second[QStringLiteral("message")].toString(),
                  QStringLiteral("Same file as %1; not changed again.").arg(first));
        if (action.first() == QLatin1String("adjust")) {
            EXPECT_EQ(ReadCaptureDate(first),
                      QByteArray(preview ? "2014:07:04 10:00:00" : "2014:07:04 11:00:00"));
        }
    }
}

// Spans are signed 32-bit counts of seconds: up to 24855 days 03:14:07 forwards and one
// second more backwards; anything longer is a usage error that writes nothing, also spans
// whose seconds overflow 64 bits (which once wrapped round to other spans, "ok").
TEST_F(BatchRun, SpansBeyondAThirtyTwoBitCountOfSecondsAreRefused) {
    struct Case {
        const char* option;
        const char* span;
        const char* newDate; // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"--add", "2147483647s", "2082:07:22 13:14:07"},
        {"--add", "24855d3h14m7s", "2082:07:22 13:14:07"},
        {"--remove", "24855:03:14:07", "1946:06:16 06:45:53"},
        {"--add", "2147483648s", nullptr},
        {"--add", "24855d3h14m8s", nullptr},
        {"--remove", "2147483648s", "1946:06:16 06:45:52"},
        {"--remove", "2147483649s", nullptr},
        {"--remove", "24855d3h14m9s", nullptr},
        {"--remove", "24856d", nullptr},
        {"--add", "106751991167301d", nullptr},
        {"--add", "213503982334602d", nullptr},
        {"--remove", "106751991167301d", nullptr},
        {"--add", "99999999999999999999s", nullptr},
        {"--add", "2562047788015216:00:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.span);
        const QString photo = dir.File(QStringLiteral("span.jpg"));
        QFile::remove(photo);
        ASSERT_TRUE(MakeJpeg(photo));
        ASSERT_TRUE(SetCaptureDate(photo, "2014:07:04 10:00:00"));
        const QByteArray before = testsupport::ReadFile(photo);
        const Result r =
            Batch({QStringLiteral("adjust"), QString::fromLatin1(c.option),
                   QString::fromLatin1(c.span), QStringLiteral("--accept-risk"), photo});
        if (c.newDate) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(ReadCaptureDate(photo), QByteArray(c.newDate));
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        const QByteArray first = r.err.left(r.err.indexOf('\n'));
        EXPECT_EQ(first, QByteArray("tsl: the span \"") + c.span +
                             "\" is too long: at most 24855d3h14m7s (2147483647 seconds) can be "
                             "added, and one second more removed");
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(testsupport::ReadFile(photo), before);
    }
}

QJsonObject OnlyRecord(const Result& r) {
    const QJsonArray records = QJsonDocument::fromJson(r.out).array();
    EXPECT_EQ(records.size(), 1) << r.out.toStdString();
    return records.isEmpty() ? QJsonObject() : records.first().toObject();
}

const QString CreationDateLeft = QStringLiteral(
    "The creation date was left as it was: the file system does not allow changing it. ");

// ext4 lets nobody change a creation date. With --modified the modified date is still set,
// and the file is reported as partly done, counted on its own in the summary and in the
// exit status; without, the file fails with the reason. A preview says the same beforehand.
TEST_F(BatchRun, CopyToCreatedOnExt4IsPartlyDoneAndSaysSo) {
    const auto [photo, unused] = Twins(QStringLiteral("a.jpg"), "2015:06:01 10:00:00");
    ASSERT_TRUE(testsupport::SetUnixTimes(photo, 1262304000, 1262304000)); // 2010-01-01
    const QStringList copy = {QStringLiteral("copy-to-created"), QStringLiteral("--report"),
                              QStringLiteral("json")};
    const QStringList modified = {QStringLiteral("--modified")};

    Result r = Batch(copy + modified + QStringList{QStringLiteral("--dry-run"), photo});
    EXPECT_EQ(r.exitCode, 1);
    QJsonObject record = OnlyRecord(r);
    EXPECT_EQ(record[QStringLiteral("status")].toString(), QStringLiteral("would partly do"));
    EXPECT_EQ(record[QStringLiteral("new_date")].toString(),
              QStringLiteral("2015-06-01T10:00:00+00:00"));
    EXPECT_EQ(record[QStringLiteral("message")].toString(),
              QStringLiteral("The creation date would be left as it is: the file system does not "
                             "allow changing it. The modified date would be set."));
    EXPECT_TRUE(
        r.err.contains("Preview of 1 file: 0 would change, 1 would partly change, 0 failed"))
        << r.err.toStdString();
    EXPECT_EQ(QFileInfo(photo).lastModified().toSecsSinceEpoch(), 1262304000) << "a preview";

    r = Batch(copy + QStringList{QStringLiteral("--dry-run"), photo});
    record = OnlyRecord(r);
    EXPECT_EQ(record[QStringLiteral("status")].toString(), QStringLiteral("would fail"));
    EXPECT_EQ(record[QStringLiteral("message")].toString(),
              QStringLiteral("The file system does not allow changing the creation date."));

    r = Batch(copy + QStringList{photo});
    EXPECT_EQ(r.exitCode, 1);
    record = OnlyRecord(r);
    EXPECT_EQ(record[QStringLiteral("status")].toString(), QStringLiteral("failed"));
    EXPECT_EQ(QFileInfo(photo).lastModified().toSecsSinceEpoch(), 1262304000);

    r = Batch(copy + modified + QStringList{photo});
    EXPECT_EQ(r.exitCode, 1) << "not everything asked was done";
    record = OnlyRecord(r);
    EXPECT_EQ(record[QStringLiteral("status")].toString(), QStringLiteral("partly done"));
    EXPECT_EQ(record[QStringLiteral("message")].toString(),
              CreationDateLeft + QStringLiteral("The modified date was set."));
    EXPECT_EQ(record[QStringLiteral("modified")].toString(),
              QStringLiteral("2015-06-01T10:00:00+00:00"));
    EXPECT_TRUE(r.err.contains("Processed 1 file: 0 succeeded, 1 partly done, 0 failed"))
        << r.err.toStdString();
    EXPECT_EQ(QFileInfo(photo).lastModified().toSecsSinceEpoch(), 1433152800);

    // The same in lines and CSV.
    r = Batch({QStringLiteral("copy-to-created"), QStringLiteral("--modified"), photo});
    EXPECT_TRUE(r.out.startsWith("partly done\t" + QFile::encodeName(photo) + "\t"))
        << r.out.toStdString();
    r = Batch({QStringLiteral("copy-to-created"), QStringLiteral("--modified"),
               QStringLiteral("--report"), QStringLiteral("csv"), photo});
    EXPECT_TRUE(r.out.contains("," + QFile::encodeName(photo) + ",partly done,") ||
                r.out.contains("\n" + QFile::encodeName(photo) + ",partly done,"))
        << r.out.toStdString();
}

// Read-only media: reading the dates needs no write access, so a preview shows them, and the
// window's cells show them too; what would be written can't be, so the preview and the
// window's "New date" say the run would fail, and why, as the run then does.
TEST_F(BatchRun, ReadOnlyMediaShowTheirDatesAndWouldFail) {
    const QString folder = dir.File(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString original = folder + QStringLiteral("/a.jpg");
    ASSERT_TRUE(MakeJpeg(original));
    ASSERT_TRUE(SetCaptureDate(original, "2015:06:01 10:00:00"));
    ASSERT_TRUE(testsupport::SetUnixTimes(original, 1462360455, 1462360455)); // 2016-05-04 11:14:15
    testsupport::ReadOnlyView media(folder);
    if (!media.Available())
        GTEST_SKIP() << media.Reason().toStdString();
    const QString photo = media.Path() + QStringLiteral("/a.jpg");

    // A preview shows the dates and says that the write would fail, with the run's reason.
    Result r = Batch({QStringLiteral("copy-to-created"), QStringLiteral("--modified"),
                      QStringLiteral("--dry-run"), QStringLiteral("--report"),
                      QStringLiteral("json"), photo});
    QJsonObject record = OnlyRecord(r);
    EXPECT_EQ(record[QStringLiteral("status")].toString(), QStringLiteral("would fail"));
    EXPECT_EQ(record[QStringLiteral("message")].toString(),
              QStringLiteral("Read-only file system"));
    EXPECT_EQ(record[QStringLiteral("taken_on")].toString(), QStringLiteral("2015-06-01T10:00:00"));
    EXPECT_EQ(record[QStringLiteral("modified")].toString(),
              QStringLiteral("2016-05-04T11:14:15+00:00"));
    EXPECT_FALSE(record[QStringLiteral("created")].toString().isEmpty());
    EXPECT_EQ(record[QStringLiteral("new_date")].toString(), QString());
    EXPECT_EQ(r.exitCode, 1);

    for (const bool preview : {true, false}) {
        QStringList arguments = {QStringLiteral("copy-file-date"),
                                 QStringLiteral("--use"),
                                 QStringLiteral("modified"),
                                 QStringLiteral("--accept-risk"),
                                 QStringLiteral("--report"),
                                 QStringLiteral("json"),
                                 photo};
        if (preview)
            arguments << QStringLiteral("--dry-run");
        const QJsonObject copied = OnlyRecord(Batch(arguments));
        EXPECT_EQ(copied[QStringLiteral("status")].toString(),
                  preview ? QStringLiteral("would fail") : QStringLiteral("failed"));
        EXPECT_EQ(copied[QStringLiteral("message")].toString(),
                  QStringLiteral("Read-only file system"));
    }

    OpenWindow(photo, 1); // Copy RAW or JPEG EXIF timestamp to creation date
    const QAbstractItemModel* grid = dialog->Grid().model();
    // The same moment as the window's cell shows it.
    EXPECT_EQ(QDateTime::fromString(grid->index(0, 2).data().toString(),
                                    QStringLiteral("MM/dd/yyyy hh:mm:ss AP"))
                  .toString(Qt::ISODate),
              record[QStringLiteral("created")].toString().chopped(6));
    EXPECT_FALSE(grid->index(0, 2).data().toString().isEmpty());
    // The "New date" column promises no date that can't be written.
    dialog->SelectAction(2); // Copy file creation or modified date to JPEG EXIF timestamp
    EXPECT_EQ(dialog->Grid().model()->index(0, 3).data().toString(),
              QStringLiteral("Read-only file system"));
    dialog->done(0);
    dialog.reset();
}

// A preview promises no write the run could not make: files that the user may not write or
// read, or whose times only their owner may set, would fail with the reason the run then
// gives; a file the user may write would be written. Run as nobody, for whom rights count.
TEST_F(BatchRun, PreviewsSayAWriteWouldFailWhereTheRunWould) {
    struct Case {
        const char* name;
        QStringList action;
        mode_t mode;
        bool nobodys;       // the file is nobody's own
        const char* reason; // empty where the write can be made
    };
    const QStringList adjust = {QStringLiteral("adjust"), QStringLiteral("--add"),
                                QStringLiteral("1h")};
    const QStringList copyToCreated = {QStringLiteral("copy-to-created"),
                                       QStringLiteral("--modified")};
    const QStringList copyFileDate = {QStringLiteral("copy-file-date"), QStringLiteral("--use"),
                                      QStringLiteral("modified")};
    const Case cases[] = {
        {"root's file, readable", adjust, 0644, false, "Permission denied"},
        {"root's file, writable by all: times only its owner sets", copyToCreated, 0666, false,
         "Operation not permitted"},
        {"nobody's own file", adjust, 0644, true, ""},
        {"nobody's own file, write-protected", adjust, 0444, true, "Permission denied"},
        // Not "Failed to extract a valid date/time from the EXIF tag.": the file was never read.
        {"root's file, unreadable", adjust, 0600, false, "Permission denied"},
        {"root's file, unreadable: its times are", copyToCreated, 0600, false, "Permission denied"},
        {"nobody's own file, unreadable (ExifTool reads it to write it)", copyFileDate, 0200, true,
         "Permission denied"},
    };
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString shared = dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/state")));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0777), 0);
    ASSERT_EQ(chown(QFile::encodeName(shared + QStringLiteral("/state")).constData(), 65534, 65534),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = shared + QStringLiteral("/%1.jpg").arg(&c - cases);
        ASSERT_TRUE(MakeJpeg(photo));
        ASSERT_TRUE(SetCaptureDate(photo, "2014:07:04 10:00:00"));
        ASSERT_EQ(chmod(QFile::encodeName(photo).constData(), c.mode), 0);
        if (c.nobodys) {
            ASSERT_EQ(chown(QFile::encodeName(photo).constData(), 65534, 65534), 0);
        }
        const QByteArray before = testsupport::ReadFile(photo);
        // The preview, then the run; each record as nobody's run printed it.
        QJsonObject records[2];
        for (const bool preview : {true, false}) {
            QStringList arguments =
                c.action + QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--report"),
                                       QStringLiteral("json"), photo};
            if (preview)
                arguments << QStringLiteral("--dry-run");
            const QString report = shared + QStringLiteral("/report.json");
            const int code = testsupport::RunAsNobody([&] {
                const Result r = Batch(arguments, {QStringLiteral("XDG_STATE_HOME=") + shared +
                                                   QStringLiteral("/state")});
                return testsupport::WriteFile(report, r.out) ? r.exitCode : 100;
            });
            EXPECT_EQ(code, *c.reason ? 1 : 0);
            Result r;
            r.out = testsupport::ReadFile(report);
            records[preview ? 0 : 1] = OnlyRecord(r);
        }
        EXPECT_EQ(records[0][QStringLiteral("status")].toString(),
                  *c.reason ? QStringLiteral("would fail") : QStringLiteral("would write"));
        EXPECT_EQ(records[1][QStringLiteral("status")].toString(),
                  *c.reason ? QStringLiteral("failed") : QStringLiteral("ok"));
        for (const QJsonObject& record : records)
            EXPECT_EQ(record[QStringLiteral("message")].toString(), QString::fromLatin1(c.reason));
        if (*c.reason) {
            EXPECT_EQ(testsupport::ReadFile(photo), before);
        }
    }
}

// The owner of a read-only file (0444) may set its times, as touch does: copy-to-created
// sets them without write access to the contents, and its preview promises it. Run as
// nobody, for whom rights count.
TEST_F(BatchRun, TimesOfOnesOwnReadOnlyFileAreSet) {
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString shared = dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/state")));
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0777), 0);
    ASSERT_EQ(chown(QFile::encodeName(shared + QStringLiteral("/state")).constData(), 65534, 65534),
              0);
    const QString photo = shared + QStringLiteral("/own.jpg");
    ASSERT_TRUE(MakeJpeg(photo));
    ASSERT_TRUE(SetCaptureDate(photo, "2014:07:04 10:00:00"));
    ASSERT_TRUE(testsupport::SetUnixTimes(photo, 1262304000, 1262304000));
    ASSERT_EQ(chown(QFile::encodeName(photo).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(QFile::encodeName(photo).constData(), 0444), 0);
    const QByteArray bytes = testsupport::ReadFile(photo);
    QJsonObject records[2];
    for (const bool preview : {true, false}) {
        QStringList arguments = {QStringLiteral("copy-to-created"), QStringLiteral("--modified"),
                                 QStringLiteral("--report"), QStringLiteral("json"), photo};
        if (preview)
            arguments << QStringLiteral("--dry-run");
        const QString report = shared + QStringLiteral("/report.json");
        (void)testsupport::RunAsNobody([&] {
            const Result r = Batch(
                arguments, {QStringLiteral("XDG_STATE_HOME=") + shared + QStringLiteral("/state")});
            return testsupport::WriteFile(report, r.out) ? r.exitCode : 100;
        });
        Result r;
        r.out = testsupport::ReadFile(report);
        records[preview ? 0 : 1] = OnlyRecord(r);
    }
    // Done, or partly where the creation date can't be changed: never refused.
    EXPECT_TRUE(records[0][QStringLiteral("status")].toString().startsWith(QStringLiteral("would")))
        << records[0][QStringLiteral("status")].toString().toStdString();
    EXPECT_NE(records[0][QStringLiteral("status")].toString(), QStringLiteral("would fail"))
        << records[0][QStringLiteral("message")].toString().toStdString();
    EXPECT_NE(records[1][QStringLiteral("status")].toString(), QStringLiteral("failed"))
        << records[1][QStringLiteral("message")].toString().toStdString();
    EXPECT_FALSE(records[1][QStringLiteral("message")].toString().contains(
        QStringLiteral("Permission denied")));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(photo).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1404468000); // 2014-07-04 10:00:00 UTC
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(testsupport::ReadFile(photo), bytes);
}

// A preview leaves no trace on the files it reads: their access times stay as they were,
// although ExifTool's reading moves them (shown first on a twin, read the same way).
TEST_F(BatchRun, PreviewsLeaveAccessTimesAsTheyWere) {
    const QString photo = dir.File(QStringLiteral("a.jpg"));
    const QString twin = dir.File(QStringLiteral("twin.jpg"));
    ASSERT_TRUE(MakeJpeg(photo));
    ASSERT_TRUE(SetCaptureDate(photo, "2014:07:04 10:00:00"));
    ASSERT_TRUE(QFile::copy(photo, twin));
    // An access time no later than the modified time: reading moves it on every mount but
    // one mounted noatime.
    constexpr long long Then = 1462360455; // 2016-05-04 11:14:15
    const auto accessed = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        return static_cast<long long>(st.st_atim.tv_sec);
    };
    ASSERT_TRUE(testsupport::SetUnixTimes(twin, Then, Then));
    ASSERT_EQ(ReadCaptureDate(twin), QByteArray("2014:07:04 10:00:00"));
    if (accessed(twin) == Then)
        GTEST_SKIP() << "reading a file does not move its access time here";

    const QStringList actions[] = {
        {QStringLiteral("set"), QStringLiteral("--time"), QStringLiteral("08:30")},
        {QStringLiteral("copy-to-created"), QStringLiteral("--modified")},
        {QStringLiteral("copy-file-date"), QStringLiteral("--use"), QStringLiteral("modified")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h")},
    };
    for (const QStringList& action : actions) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        ASSERT_TRUE(testsupport::SetUnixTimes(photo, Then, Then));
        const Result r = Batch(action + QStringList{QStringLiteral("--dry-run"), photo});
        // Written or partly (where creation dates can't be changed): the file was read.
        EXPECT_TRUE(r.out.startsWith("would")) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(r.out.startsWith("would fail")) << r.out.toStdString();
        EXPECT_EQ(accessed(photo), Then);
    }
}

// Ctrl+C in the middle of a run: the run stops with a summary, and every file it changed is
// in the report as written, also those written ahead of their turn with others (adjust
// shifts several photos in one request). A closed terminal (SIGHUP), Ctrl+\ (SIGQUIT) and
// the end of a session (SIGTERM) stop a run the same way. Then, its clean-up done (its
// private folder gone), it ends by the signal, as its caller expects of it.
TEST_F(BatchRun, InterruptStopsAfterTheFileInProgressWithASummary) {
    struct Case {
        const char* name;
        QStringList action;
        const char* newDate;
        int signal;
    };
    const QStringList set = {QStringLiteral("set"), QStringLiteral("--date"),
                             QStringLiteral("2015-01-02"), QStringLiteral("--time"),
                             QStringLiteral("08:30")};
    const QStringList adjust = {QStringLiteral("adjust"), QStringLiteral("--add"),
                                QStringLiteral("1h")};
    const std::vector<Case> cases = {
        {"set", set, "2015:01:02 08:30:00", SIGINT},
        {"adjust", adjust, "2014:07:04 11:00:00", SIGINT},
        {"adjust-hup", adjust, "2014:07:04 11:00:00", SIGHUP},
        {"set-quit", set, "2015:01:02 08:30:00", SIGQUIT},
        {"adjust-term", adjust, "2014:07:04 11:00:00", SIGTERM},
    };
    QByteArray dated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.File(QStringLiteral("many-") + QLatin1String(c.name));
        QDir().mkpath(folder);
        QStringList photos;
        for (int i = 0; i < 600; ++i) {
            const QString path =
                folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            if (dated.isEmpty()) {
                ASSERT_TRUE(MakeJpeg(path));
                ASSERT_TRUE(SetCaptureDate(path, "2014:07:04 10:00:00"));
                dated = testsupport::ReadFile(path);
            }
            ASSERT_TRUE(testsupport::WriteFile(path, dated));
            photos << path;
        }
        const TempDir state;
        testsupport::Program program(
            Tsl(), QStringList{QStringLiteral("--batch")} + c.action +
                       QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--no-folders"),
                                   QStringLiteral("--report"), QStringLiteral("json"), folder});
        program.setEnv.push_back("XDG_STATE_HOME=" + QFile::encodeName(state.Path()));
        testsupport::StartedProgram p{program};
        ASSERT_TRUE(p.Started());
        // Wait for the first written file, then press Ctrl+C.
        const QString first = photos.first();
        const qint64 made = QFileInfo(first).lastModified().toMSecsSinceEpoch();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return QFileInfo(first).lastModified().toMSecsSinceEpoch() != made; },
            std::chrono::minutes(2)))
            << "no file was written";
        p.Signal(c.signal);
        const Result r = p.Finish(std::chrono::minutes(1));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.signal, c.signal) << "exit status " << r.exitCode;
        const QByteArray err = r.err;
        EXPECT_TRUE(err.contains("(interrupted)")) << err.toStdString();
        EXPECT_TRUE(err.contains("Run ")) << "the journal is ended: " << err.toStdString();
        EXPECT_EQ(QDir(state.File(QStringLiteral("tessel/work")))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList())
            << "the private folder stayed behind";
        QSet<QString> reportedWritten;
        for (const QJsonValue& record : QJsonDocument::fromJson(r.out).array())
            if (record.toObject()[QStringLiteral("status")].toString() == QStringLiteral("ok"))
                reportedWritten << record.toObject()[QStringLiteral("path")].toString();
        // The dates of all photos, from one exiftool.
        QByteArray listing;
        ASSERT_EQ(testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-q"),
                                            QStringLiteral("-j"),
                                            QStringLiteral("-DateTimeOriginal"), folder},
                                           &listing),
                  0);
        QHash<QString, QByteArray> dates;
        for (const QJsonValue& file : QJsonDocument::fromJson(listing).array())
            dates.insert(file.toObject()[QStringLiteral("SourceFile")].toString(),
                         file.toObject()[QStringLiteral("DateTimeOriginal")].toString().toLatin1());
        ASSERT_EQ(dates.size(), photos.size()) << listing.left(500).toStdString();
        int written = 0;
        for (const QString& path : photos) {
            const QByteArray date = dates.value(path);
            const bool changed = date != "2014:07:04 10:00:00";
            EXPECT_TRUE(!changed || date == c.newDate) << path.toStdString();
            EXPECT_EQ(changed, reportedWritten.contains(path)) << path.toStdString();
            written += changed;
        }
        EXPECT_GT(written, 0);
        EXPECT_LT(written, photos.size());
    }
}

// Ctrl+C in a terminal goes to the whole foreground job: a script's loop around tsl, tsl and
// its ExifTools. The loop stops there, as around any program that Ctrl+C ends (a shell goes
// on only when its child ended by itself); tsl finishes its files in progress first, and its
// ExifTools are not cut off under them: no file fails.
TEST_F(BatchRun, ALoopAroundARunStopsOnCtrlC) {
    const QString folder = dir.File(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList photos{folder + QStringLiteral("/p000.jpg")};
    ASSERT_TRUE(MakeJpeg(photos[0]));
    ASSERT_TRUE(SetCaptureDate(photos[0], "2014:07:04 10:00:00"));
    const QByteArray dated = testsupport::ReadFile(photos[0]);
    for (int i = 1; i < 600; ++i) {
        photos << folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(testsupport::WriteFile(photos.last(), dated));
    }
    // The loop is a job of its own (set -m), as in a terminal: its process group gets the
    // signal. The job's id comes first on standard output, then tsl's records.
    const QString script =
        QStringLiteral("set -m\n"
                       "(for round in 1 2 3; do\n"
                       "    \"$0\" --batch adjust --add 1h --accept-risk --report jsonl \"$1\"\n"
                       "    echo \"round $round ended\" >&2\n"
                       " done) &\n"
                       "echo \"$!\"\n"
                       "wait \"$!\"\n"
                       "echo \"loop $?\" >&2\n");
    testsupport::StartedProgram p{testsupport::Program(
        QStringLiteral("bash"), {QStringLiteral("-c"), script, Tsl(), folder})};
    ASSERT_TRUE(p.Started());
    QByteArray seen;
    // The job's id and a first record: the run is under way.
    ASSERT_TRUE(p.ReadUntil(
        [&](const QByteArray& out) {
            seen = out;
            return out.count('\n') >= 2;
        },
        std::chrono::minutes(2)));
    const pid_t job = seen.left(seen.indexOf('\n')).toInt();
    ASSERT_GT(job, 1) << seen.toStdString();
    ASSERT_EQ(kill(-job, SIGINT), 0);
    const Result r = p.Finish(std::chrono::minutes(3));
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.err.contains("loop 130\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("round 1 ended")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("(interrupted)")) << r.err.toStdString();
    QMap<QString, int> statuses;
    QSet<QString> reportedWritten;
    for (const QByteArray& line : r.out.split('\n').mid(1)) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        ++statuses[record[QStringLiteral("status")].toString()];
        if (record[QStringLiteral("status")].toString() == QStringLiteral("ok"))
            reportedWritten << record[QStringLiteral("path")].toString();
    }
    EXPECT_EQ(statuses.value(QStringLiteral("failed")), 0) << r.out.toStdString();
    int written = 0;
    for (const QString& photo : photos) {
        const bool changed = testsupport::ReadFile(photo) != dated;
        EXPECT_EQ(changed, reportedWritten.contains(photo)) << photo.toStdString();
        written += changed;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, photos.size());
}

// adjust --reference: the span is the reference's right moment minus the date it shows, and
// every listed file moves by it, the reference too. Here the span (1 day 00:40:30) carries the
// photos over midnight, the end of a leap February and the end of a year. The reference is
// named through a link from outside the listed folder: the same file by another path.
TEST_F(BatchRun, AReferencePhotoGivesTheSpanThatShiftsEveryFile) {
    const QString trip = dir.File(QStringLiteral("trip"));
    ASSERT_TRUE(QDir().mkpath(trip));
    const std::tuple<const char*, const char*, const char*> photos[] = {
        // name, date shown, date after the shift
        {"clock.jpg", "2016:02:28 23:40:00", "2016:03:01 00:20:30"},
        {"b.jpg", "2016:02:29 23:59:59", "2016:03:02 00:40:29"},
        {"c.jpg", "2015:12:31 23:30:00", "2016:01:02 00:10:30"},
    };
    for (const auto& [name, shown, after] : photos) {
        const QString path = trip + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(MakeJpeg(path));
        ASSERT_TRUE(SetCaptureDate(path, shown));
    }
    const QString link = dir.File(QStringLiteral("reference.jpg"));
    ASSERT_TRUE(QFile::link(trip + QStringLiteral("/clock.jpg"), link));
    const QStringList arguments{QStringLiteral("adjust"),
                                QStringLiteral("--reference"),
                                link,
                                QStringLiteral("--reference-date"),
                                QStringLiteral("2016-03-01T00:20:30"),
                                QStringLiteral("--accept-risk"),
                                trip};

    // The preview says the span and what each file would get, and writes nothing.
    const Result preview = Batch(arguments + QStringList{QStringLiteral("--dry-run")});
    EXPECT_EQ(preview.exitCode, 0) << preview.err.toStdString();
    EXPECT_TRUE(preview.err.contains("shows 2016-02-28T23:40:00 and should show "
                                     "2016-03-01T00:20:30: every file is shifted by +1d40m30s "
                                     "(88830 seconds)"))
        << preview.err.toStdString();
    for (const auto& [name, shown, after] : photos) {
        const QString path = trip + QLatin1Char('/') + QLatin1String(name);
        EXPECT_EQ(ReadCaptureDate(path), QByteArray(shown)) << name;
        QByteArray iso(after);
        iso[4] = '-';
        iso[7] = '-';
        iso[10] = 'T';
        EXPECT_TRUE(preview.out.contains(QFile::encodeName(path) + '\t') &&
                    preview.out.contains('\t' + iso))
            << name << "\n"
            << preview.out.toStdString();
    }

    const Result run = Batch(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const auto& [name, shown, after] : photos)
        EXPECT_EQ(ReadCaptureDate(trip + QLatin1Char('/') + QLatin1String(name)), QByteArray(after))
            << name;
}

// A reference that can't give a span stops the run before anything is written, with the
// reason: not among the listed files, without a capture date, missing, or right already.
TEST_F(BatchRun, AReferenceThatGivesNoSpanChangesNothing) {
    const QString trip = dir.File(QStringLiteral("trip"));
    ASSERT_TRUE(QDir().mkpath(trip));
    const QString dated = trip + QStringLiteral("/dated.jpg");
    const QString undated = trip + QStringLiteral("/undated.jpg");
    const QString outside = dir.File(QStringLiteral("outside.jpg"));
    for (const QString& path : {dated, undated, outside})
        ASSERT_TRUE(MakeJpeg(path));
    for (const QString& path : {dated, outside})
        ASSERT_TRUE(SetCaptureDate(path, "2016:02:28 23:40:00"));
    const QByteArray before = testsupport::ReadFile(dated);
    const struct {
        QString reference;
        QString moment;
        const char* reason;
    } cases[] = {
        {outside, QStringLiteral("2016-03-01T00:20"), "is not one of the files listed"},
        {undated, QStringLiteral("2016-03-01T00:20"), "has no capture date to compare"},
        {dir.File(QStringLiteral("gone.jpg")), QStringLiteral("2016-03-01T00:20"),
         "can't be found"},
        {dated, QStringLiteral("2016-02-28T23:40"), "already shows 2016-02-28T23:40:00"},
    };
    for (const auto& c : cases) {
        for (const bool dryRun : {true, false}) {
            QStringList arguments{QStringLiteral("adjust"),
                                  QStringLiteral("--reference"),
                                  c.reference,
                                  QStringLiteral("--reference-date"),
                                  c.moment,
                                  QStringLiteral("--accept-risk"),
                                  trip};
            if (dryRun)
                arguments << QStringLiteral("--dry-run");
            const Result r = Batch(arguments);
            EXPECT_EQ(r.exitCode, 2) << c.reason << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        }
    }
    EXPECT_EQ(testsupport::ReadFile(dated), before);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
