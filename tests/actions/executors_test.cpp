// The four actions' executors end to end: real JPEG files made by the test, the real
// exiftool behind the metadata engine, real file times (NTFS through ntfs-3g where FUSE is
// available, ext4 otherwise), each run on the executor's own worker thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include "actionfixtures.h"
#include "testsupport.h"
#include "tsl/actions/adjustjpegexif.h"
#include "tsl/actions/copyfilecreationdate.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/actions/setexifjpegtimestamp.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace {

using namespace actionfixtures;
using testsupport::ScopedTimeZone;
using testsupport::TempDir;

const QString NoExif = QString::fromLatin1(ActionText::NoExifInformation);
const QString NoValidDate = QString::fromLatin1(ActionText::NoValidCaptureDate);
const QString NotSupported = QString::fromLatin1(ActionText::ExtensionNotSupported);
const QString NoCreationDate =
    QStringLiteral("The file system does not allow changing the creation date.");

// Records what a start check would show, instead of message boxes (no screen here; the
// panel tests show the real boxes).
class RecordingPrompt : public IStartPrompt {
public:
    void ShowError(const QString& text) override { errors.push_back(text); }
    bool ConfirmRisk(bool agreed) override {
        ++confirmations;
        return agreed;
    }
    std::vector<QString> errors;
    int confirmations = 0;
};

// Modification time of a path, seconds since 1970.
long long ModifiedSeconds(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mtim.tv_sec;
}

COleDateTime CreatedOf(const QString& path) {
    COleDateTime created, accessed, modified;
    QString error;
    if (!ReadFileTimes(path, created, accessed, modified, error))
        return COleDateTime(0.0, COleDateTime::invalid);
    return created;
}

class ActionTest : public ::testing::Test {
protected:
    // The NTFS image is mounted before the bridge's threads start and unmounted after they
    // end: mounting runs programs, and a forked child of a threaded process may not start
    // threads of its own under ThreadSanitizer. Under ThreadSanitizer the mount is left out
    // altogether (its helper programs run through QProcess, whose child shares our memory
    // and upsets the sanitizer's view of our locks); the normal build covers NTFS.
    static void SetUpTestSuite() {
#ifndef __SANITIZE_THREAD__
        ntfs = std::make_unique<testsupport::NtfsMount>();
        // ext4 with inodes too small for birth times: no creation date at all.
        noBirthTimes = std::make_unique<testsupport::Ext4Mount>(
            QStringList{QStringLiteral("-I"), QStringLiteral("128")});
#endif
        ASSERT_TRUE(StartMetadataEngine());
    }
    static void TearDownTestSuite() {
        StopMetadataEngine();
        ntfs.reset();
        noBirthTimes.reset();
    }
    static bool NtfsAvailable() {
        return ntfs && ntfs->Available();
    }
    static std::string NtfsMissing() {
        return ntfs ? ntfs->Reason().toStdString()
                    : std::string("not mounted under ThreadSanitizer");
    }
    static inline std::unique_ptr<testsupport::NtfsMount> ntfs;
    static bool NoBirthTimesAvailable() {
        return noBirthTimes && noBirthTimes->Available();
    }
    static std::string NoBirthTimesMissing() {
        return noBirthTimes ? noBirthTimes->Reason().toStdString()
                            : std::string("not mounted under ThreadSanitizer");
    }
    static inline std::unique_ptr<testsupport::Ext4Mount> noBirthTimes;

    // A JPEG in dir (or another folder), with a capture date when dateText is given.
    QString Jpeg(const QString& name, const char* dateText = nullptr, const QString& folder = {}) {
        const QString path = (folder.isEmpty() ? dir.Path() : folder) + QLatin1Char('/') + name;
        EXPECT_TRUE(MakeJpeg(path)) << name.toStdString();
        if (dateText) {
            EXPECT_TRUE(SetCaptureDate(path, dateText)) << name.toStdString();
        }
        return path;
    }
    // The display list of these paths, in a collection of its own.
    const CFileCollection::DisplayList* List(const QStringList& paths) {
        collections.push_back(std::make_unique<CFileCollection>());
        for (const QString& p : paths)
            collections.back()->AddPath(p);
        collections.back()->Rebuild(true, false, false, nullptr);
        return collections.back()->GetDisplayList();
    }
    static CFileDescriptor& Result(CExecute& executor, const QString& path) {
        CFileDescriptor* r = executor.FindResult(path);
        EXPECT_NE(r, nullptr) << path.toStdString();
        static CFileDescriptor none{QString()};
        return r ? *r : none;
    }

    ScopedTimeZone zone{"Europe/Berlin"};
    TempDir dir;
    std::vector<std::unique_ptr<CFileCollection>> collections;
};

// --- Set JPEG EXIF Timestamp ------------------------------------------------------------

struct SetCase {
    const char* name;
    const char* before; // nullptr: no capture date
    bool changeDate;
    bool changeTime;
    const char* after; // nullptr: fails with NoValidDate and the file stays as it was
};

class SetTest : public ActionTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, WritesTheChosenPartsWithSecondsZero) {
    const SetCase c = GetParam();
    const QString path = Jpeg(QStringLiteral("photo.jpg"), c.before);
    const QByteArray bytesBefore = testsupport::ReadFile(path);
    CSetJPEGExifExecute::Options options;
    options.chosen = COleDateTime(2015, 1, 2, 8, 30, 45);
    options.changeDate = c.changeDate;
    options.changeTime = c.changeTime;
    options.agreed = true;
    CSetJPEGExifExecute executor(List({path}), options);
    ASSERT_TRUE(RunToEnd(executor));
    CFileDescriptor& r = Result(executor, path);
    EXPECT_TRUE(r.IsProcessed());
    CVirtualFileListParent* cells = executor.GetListParent();
    if (c.after) {
        EXPECT_TRUE(r.Succeeded()) << r.GetMessage().toStdString();
        EXPECT_EQ(ReadCaptureDate(path), QByteArray(c.after));
        EXPECT_EQ(cells->GetImageIndex(0, 0), ImageSucceeded);
        EXPECT_EQ(cells->GetCellText(0, 3), QString());
    } else {
        EXPECT_FALSE(r.Succeeded());
        EXPECT_EQ(r.GetMessage(), NoValidDate);
        EXPECT_EQ(testsupport::ReadFile(path), bytesBefore);
        EXPECT_EQ(cells->GetImageIndex(0, 0), ImageFailed);
        EXPECT_EQ(cells->GetCellText(0, 3), NoValidDate);
        EXPECT_EQ(cells->GetCellText(0, 1), NoExif);
    }
    EXPECT_EQ(cells->GetImageIndex(0, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTest,
    ::testing::Values(
        SetCase{"Both", "2014:07:04 18:22:45", true, true, "2015:01:02 08:30:00"},
        SetCase{"BothWithoutDate", nullptr, true, true, "2015:01:02 08:30:00"},
        SetCase{"DateOnly", "2014:07:04 18:22:45", true, false, "2015:01:02 18:22:00"},
        SetCase{"TimeOnly", "2014:07:04 18:22:45", false, true, "2014:07:04 08:30:00"},
        SetCase{"DateOnlyWithoutDate", nullptr, true, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One step apart: over a folder, the files the action takes get the chosen date plus 0, 1, 2
// steps in list order (the folder's row and a file without a capture date take no step), across
// midnight and a month's end; "New date" shows each before the run.
TEST_F(ActionTest, SetOneStepApartFollowsTheListOrder) {
    const QString scans = dir.Path() + QStringLiteral("/scans");
    ASSERT_TRUE(QDir().mkpath(scans));
    for (const char* name : {"03.jpg", "01.jpg", "02.jpg"})
        Jpeg(QString::fromLatin1(name), "2001:01:01 01:01:01", scans);
    ASSERT_TRUE(testsupport::WriteFile(scans + QStringLiteral("/02a.txt"), "notes"));
    collections.push_back(std::make_unique<CFileCollection>());
    collections.back()->AddPath(scans);
    collections.back()->Rebuild(true, true, true, nullptr);
    CSetJPEGExifExecute::Options options;
    options.chosen = COleDateTime(1987, 6, 30, 23, 0, 0);
    options.stepSeconds = 3600 + 30;
    options.agreed = true;
    CSetJPEGExifExecute executor(collections.back()->GetDisplayList(), options);
    const std::vector<std::pair<QString, QByteArray>> wanted{
        {QStringLiteral("01.jpg"), "1987:06:30 23:00:00"},
        {QStringLiteral("02.jpg"), "1987:07:01 00:00:30"},
        {QStringLiteral("03.jpg"), "1987:07:01 01:01:00"},
    };
    CVirtualFileListParent* cells = executor.GetListParent();
    for (int row = 0; row < executor.GetCount(); ++row) {
        for (const auto& [name, date] : wanted) {
            if (executor.GetDescriptor(row)->GetName() == name) {
                EXPECT_EQ(cells->GetCellText(row, 2),
                          FormatCellDate(ParseExifDateTime(date, false)))
                    << name.toStdString();
            }
        }
    }
    ASSERT_TRUE(RunToEnd(executor));
    for (const auto& [name, date] : wanted) {
        const QString path = scans + QLatin1Char('/') + name;
        EXPECT_TRUE(Result(executor, path).Succeeded()) << name.toStdString();
        EXPECT_EQ(ReadCaptureDate(path), date) << name.toStdString();
    }
}

TEST_F(ActionTest, SetShowsTheNewDateInTheProcessedRow) {
    const QString path = Jpeg(QStringLiteral("a.jpg"), "2014:07:04 18:22:45");
    CSetJPEGExifExecute::Options options;
    options.chosen = COleDateTime(2015, 1, 2, 20, 30, 0);
    options.agreed = true;
    CSetJPEGExifExecute executor(List({path}), options);
    CVirtualFileListParent* cells = executor.GetListParent();
    EXPECT_EQ(cells->GetCellText(0, 0), QStringLiteral("a.jpg"));
    EXPECT_EQ(cells->GetCellText(0, 1), QStringLiteral("07/04/2014 06:22:45 PM"));
    EXPECT_EQ(cells->GetImageIndex(0, 0), -1);
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_EQ(cells->GetCellText(0, 1), QStringLiteral("01/02/2015 08:30:00 PM"));
    EXPECT_EQ(cells->GetCellText(0, 3), QString());
    EXPECT_EQ(cells->GetCellText(1, 0), QString()); // past the end
    EXPECT_EQ(cells->GetImageIndex(1, 0), -1);
    EXPECT_EQ(cells->GetSectionName(), QStringLiteral("SetJPEGExifFileList"));
}

TEST_F(ActionTest, SetStartChecksInOrder) {
    struct Check {
        COleDateTime chosen;
        bool date, time, agreed;
        std::optional<QString> error;
        bool starts;
    };
    const COleDateTime invalid(0.0, COleDateTime::invalid);
    const COleDateTime day(2015, 1, 2, 8, 30, 0);
    const Check checks[] = {
        {invalid, true, true, true, QString::fromLatin1(SetExifText::InvalidDate), false},
        {day, false, false, true, QString::fromLatin1(SetExifText::NoPartChosen), false},
        {day, true, false, false, std::nullopt, false},
        {day, false, true, true, std::nullopt, true},
    };
    for (const Check& c : checks) {
        RecordingPrompt prompt;
        CSetJPEGExifExecute executor(nullptr, {c.chosen, c.date, c.time, c.agreed});
        executor.SetStartPrompt(&prompt);
        EXPECT_EQ(executor.CanStart(), c.starts);
        if (c.error) {
            ASSERT_EQ(prompt.errors.size(), 1U);
            EXPECT_EQ(prompt.errors[0], *c.error);
            EXPECT_EQ(prompt.confirmations, 0);
        } else {
            EXPECT_TRUE(prompt.errors.empty());
            EXPECT_EQ(prompt.confirmations, 1);
        }
    }
}

// --- Adjust JPEG EXIF timestamp ---------------------------------------------------------

struct AdjustCase {
    const char* name;
    const char* before;
    int span;
    const char* after;
};

class AdjustTest : public ActionTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustTest, ShiftsExactlyToTheSecond) {
    const AdjustCase c = GetParam();
    const QString path = Jpeg(QStringLiteral("shift.jpg"), c.before);
    CAdjustJpegExifExecute executor(List({path}), {static_cast<double>(c.span), true});
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_TRUE(Result(executor, path).Succeeded())
        << Result(executor, path).GetMessage().toStdString();
    EXPECT_EQ(ReadCaptureDate(path), QByteArray(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTest,
    ::testing::Values(
        AdjustCase{"AddOneHourOverMidnight", "2014:07:04 23:30:10", 3600, "2014:07:05 00:30:10"},
        AdjustCase{"RemoveDayAndTwoHoursLeapYear", "2016:03:01 01:00:00", -(86400 + 7200),
                   "2016:02:28 23:00:00"},
        AdjustCase{"RemoveOneSecondOverNewYear", "2000:01:01 00:00:00", -1, "1999:12:31 23:59:59"},
        AdjustCase{"AddAYearOfSeconds", "2015:03:01 12:00:07", 366 * 86400, "2016:03:01 12:00:07"},
        AdjustCase{"BeforeTheDateTypesZero", "1899:12:29 12:00:00", 86400 + 3600,
                   "1899:12:30 13:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run over many photos shifts those whose only copy of the date is a plain EXIF one, but
// which ExifTool must write (an IPTC block beside, say), in one request for several files. What it
// writes must be, byte for byte, what the one-by-one write of the computed date writes: across
// days, months, leap and non-leap centuries, the ends of the supported years and the largest spans;
// photos with other copies of the date, and dates that would leave the supported years, keep the
// one-by-one way.
TEST_F(ActionTest, AdjustOfManyPhotosWritesWhatTheOneByOneWriteWrites) {
    struct Photo {
        const char* before;
        const char* after;         // nullptr: fails, untouched
        const char* xmp = nullptr; // an XMP copy of the date beside (or, with before
                                   // nullptr, instead of) the EXIF one
    };
    struct Run {
        std::int32_t span;
        std::vector<Photo> photos;
        bool sharedRequest; // every file is shifted in one request
    };
    const std::vector<Run> runs = {
        {3600,
         {{"2014:07:04 23:30:10", "2014:07:05 00:30:10"},
          {"2016:02:28 23:59:59", "2016:02:29 00:59:59"},
          {"2100:02:28 23:30:00", "2100:03:01 00:30:00"},
          {"9999:12:31 22:00:00", "9999:12:31 23:00:00"},
          {"1970:01:01 00:00:00", "1970:01:01 01:00:00"}},
         true},
        {-(86400 + 7200),
         {{"2016:03:01 01:00:00", "2016:02:28 23:00:00"},
          {"2000:03:01 00:00:00", "2000:02:28 22:00:00"},
          {"2100:03:01 01:00:00", "2100:02:27 23:00:00"}},
         true},
        {std::numeric_limits<std::int32_t>::max(),
         {{"2000:01:01 00:00:00", "2068:01:19 03:14:07"},
          {"1970:01:01 00:00:00", "2038:01:19 03:14:07"}},
         true},
        {std::numeric_limits<std::int32_t>::min(),
         {{"2100:01:01 00:00:00", "2031:12:13 20:45:52"},
          {"2060:06:15 12:00:00", "1992:05:28 08:45:52"}},
         true},
        // Each of these but the first and the last takes the one-by-one way.
        {90061,
         {{"2014:07:04 10:00:00", "2014:07:05 11:01:01"},
          {"2014:07:04 10:00:00", "2014:07:05 11:01:01", "2014:07:04 10:00:00"},
          {nullptr, "2014:07:05 11:01:01", "2014:07:04 10:00:00"},
          {"9999:12:31 00:00:00", nullptr},
          {"1900:02:28 23:00:00", "1900:03:02 00:01:01"},
          {"1969:12:30 00:00:00", "1969:12:31 01:01:01"},
          {"2014:07:04 10:00:00", "2014:07:05 11:01:01"}},
         false},
    };
    TempDir twins;
    int number = 0;
    for (const Run& run : runs) {
        QStringList paths;
        std::vector<QString> twinPaths;
        for (const Photo& photo : run.photos) {
            const QString name = QStringLiteral("p%1.jpg").arg(number++);
            const QString path = Jpeg(name, photo.before);
            // Keywords in IPTC: a block the in-place write leaves to ExifTool.
            if (run.sharedRequest) {
                EXPECT_TRUE(SetTags(path, {QStringLiteral("-IPTC:Keywords=shared")}));
            }
            if (photo.xmp) {
                EXPECT_EQ(
                    testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-q"),
                                              QStringLiteral("-overwrite_original"),
                                              QStringLiteral("-XMP-exif:DateTimeOriginal=") +
                                                  QString::fromLatin1(photo.xmp),
                                              path}),
                    0);
            }
            const QString twin = twins.File(name);
            EXPECT_TRUE(QFile::copy(path, twin));
            paths << path;
            twinPaths.push_back(twin);
        }
        const std::uint64_t requestsBefore = ExifToolBridge::Instance().RequestCounter();
        CAdjustJpegExifExecute executor(List(paths), {static_cast<double>(run.span), true});
        ASSERT_TRUE(RunToEnd(executor));
        const std::uint64_t requests = ExifToolBridge::Instance().RequestCounter() - requestsBefore;
        if (run.sharedRequest) {
            EXPECT_EQ(requests, 2u) << "span " << run.span << ": one reading, one write";
        }

        for (std::size_t i = 0; i < run.photos.size(); ++i) {
            const Photo& photo = run.photos[i];
            const QString& path = paths[static_cast<int>(i)];
            SCOPED_TRACE(path.toStdString() + " span " + std::to_string(run.span));
            if (!photo.after) {
                EXPECT_FALSE(Result(executor, path).Succeeded());
                EXPECT_EQ(testsupport::ReadFile(path), testsupport::ReadFile(twinPaths[i]));
                continue;
            }
            EXPECT_TRUE(Result(executor, path).Succeeded())
                << Result(executor, path).GetMessage().toStdString();
            EXPECT_EQ(ReadCaptureDate(path), QByteArray(photo.after));
            QByteArray message;
            ASSERT_TRUE(WriteDateTimeOriginal(photo.after, twinPaths[i], message))
                << message.toStdString();
            EXPECT_EQ(testsupport::ReadFile(path), testsupport::ReadFile(twinPaths[i]));
        }
    }
}

// Photos whose dates lie in EXIF alone are read and shifted in place: no ExifTool request.
TEST_F(ActionTest, AdjustOfPlainExifPhotosNeedsNoExifTool) {
    const QStringList paths = {Jpeg(QStringLiteral("a.jpg"), "2014:07:04 23:30:00"),
                               Jpeg(QStringLiteral("b.jpg"), "2016:02:28 23:59:59")};
    const std::uint64_t requestsBefore = ExifToolBridge::Instance().RequestCounter();
    CAdjustJpegExifExecute executor(List(paths), {3600.0, true});
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_EQ(ExifToolBridge::Instance().RequestCounter(), requestsBefore);
    for (const QString& path : paths) {
        EXPECT_TRUE(Result(executor, path).Succeeded())
            << Result(executor, path).GetMessage().toStdString();
    }
    EXPECT_EQ(ReadCaptureDate(paths[0]), QByteArray("2014:07:05 00:30:00"));
    EXPECT_EQ(ReadCaptureDate(paths[1]), QByteArray("2016:02:29 00:59:59"));
}

// Nothing is written beside a photo: a file or a dangling link planted where ExifTool once put
// its new version is neither used nor changed, and every photo of the share is written.
TEST_F(ActionTest, AdjustNeverTouchesNamesBesideThePhoto) {
    const QStringList paths = {Jpeg(QStringLiteral("a.jpg"), "2014:07:04 10:00:00"),
                               Jpeg(QStringLiteral("b.jpg"), "2014:07:04 10:00:00"),
                               Jpeg(QStringLiteral("c.jpg"), "2014:07:04 10:00:00")};
    const QString leftover = paths[1] + QStringLiteral("_exiftool_tmp");
    ASSERT_TRUE(testsupport::WriteFile(leftover, "an earlier new version"));
    const QString link = paths[2] + QStringLiteral("_exiftool_tmp");
    const QString target = dir.File(QStringLiteral("planted-target"));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    CAdjustJpegExifExecute executor(List(paths), {3600.0, true});
    ASSERT_TRUE(RunToEnd(executor));
    for (const QString& path : paths) {
        EXPECT_TRUE(Result(executor, path).Succeeded())
            << path.toStdString() << ": " << Result(executor, path).GetMessage().toStdString();
        EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:07:04 11:00:00"));
    }
    EXPECT_EQ(testsupport::ReadFile(leftover), QByteArray("an earlier new version"));
    EXPECT_FALSE(QFile::exists(target)) << "a planted link was followed";
}

TEST_F(ActionTest, AdjustRunTwiceShiftsTwice) {
    const QString path = Jpeg(QStringLiteral("twice.jpg"), "2014:07:04 10:00:00");
    for (int run = 0; run < 2; ++run) {
        CAdjustJpegExifExecute executor(List({path}), {-5400.0, true});
        ASSERT_TRUE(RunToEnd(executor));
    }
    EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:07:04 07:00:00"));
}

TEST_F(ActionTest, AdjustFailsUnwrittenWithoutACaptureDate) {
    const QString path = Jpeg(QStringLiteral("none.jpg"));
    const QByteArray bytesBefore = testsupport::ReadFile(path);
    CAdjustJpegExifExecute executor(List({path}), {60.0, true});
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_EQ(Result(executor, path).GetMessage(), NoValidDate);
    EXPECT_EQ(testsupport::ReadFile(path), bytesBefore);
    EXPECT_EQ(executor.GetListParent()->GetSectionName(), QStringLiteral("AdjustJpegExifFileList"));
}

TEST_F(ActionTest, AdjustRefusesAZeroSpanBeforeTheConfirmation) {
    RecordingPrompt prompt;
    CAdjustJpegExifExecute executor(nullptr, {0.0, false});
    executor.SetStartPrompt(&prompt);
    EXPECT_FALSE(executor.CanStart());
    ASSERT_EQ(prompt.errors.size(), 1U);
    EXPECT_EQ(prompt.errors[0], QString::fromLatin1(AdjustText::NoSpan));
    EXPECT_EQ(prompt.confirmations, 0);
}

TEST(SpanSeconds, HalfASecondAwayFromZeroThenCutTowardZero) {
    EXPECT_EQ(SpanToWholeSeconds(-(1.0 + 1.0 / 24 + 1.0 / 1440 + 1.0 / 86400)), -90061);
    EXPECT_EQ(SpanToWholeSeconds(0.5 / 86400), 1);
    EXPECT_EQ(SpanToWholeSeconds(0.49 / 86400), 0);
    EXPECT_EQ(SpanToWholeSeconds(59.5 / 86400), 59);
    EXPECT_EQ(SpanToWholeSeconds(-0.5 / 86400), -1);
    EXPECT_EQ(SpanToWholeSeconds(0.0), 0);
}

// --- Copy file creation or modified date to JPEG EXIF timestamp -------------------------

TEST_F(ActionTest, CopyFileDateWritesTheModifiedDate) {
    const QString path = Jpeg(QStringLiteral("scan.jpg"));
    ASSERT_TRUE(
        testsupport::SetUnixTimes(path, 1462360455, 1462360455)); // 2016-05-04 13:14:15 CEST
    CCopyFileCreationDateExecute executor(
        List({path}), {CCopyFileCreationDateExecute::DateSource::Modified, true});
    CVirtualFileListParent* cells = executor.GetListParent();
    EXPECT_EQ(cells->GetCellText(0, 1), NoExif);
    EXPECT_EQ(cells->GetCellText(0, 2), QStringLiteral("05/04/2016 01:14:15 PM"));
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_TRUE(Result(executor, path).Succeeded())
        << Result(executor, path).GetMessage().toStdString();
    EXPECT_EQ(ReadCaptureDate(path), QByteArray("2016:05:04 13:14:15"));
    EXPECT_EQ(cells->GetCellText(0, 1), QStringLiteral("05/04/2016 01:14:15 PM"));
}

TEST_F(ActionTest, CopyFileDateWritesTheCreationDate) {
    if (!NtfsAvailable())
        GTEST_SKIP() << "needs an NTFS mount to choose a creation date: " << NtfsMissing();
    const QString path = Jpeg(QStringLiteral("made.jpg"), nullptr, ntfs->Path());
    CFileDescriptor setter(path);
    ASSERT_EQ(setter.SetFileTimes(COleDateTime(2012, 3, 4, 5, 6, 7), true, false, false),
              FileOutcome::Succeeded)
        << setter.LastFileTimesError().toStdString();
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1462360455, 1462360455));
    CCopyFileCreationDateExecute executor(
        List({path}), {CCopyFileCreationDateExecute::DateSource::Created, true});
    EXPECT_EQ(executor.GetListParent()->GetCellText(0, 2),
              QStringLiteral("03/04/2012 05:06:07 AM"));
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_TRUE(Result(executor, path).Succeeded())
        << Result(executor, path).GetMessage().toStdString();
    EXPECT_EQ(ReadCaptureDate(path), QByteArray("2012:03:04 05:06:07"));
}

TEST_F(ActionTest, CopyFileDateOnAReadOnlyFileShowsItsDateAndFailsWithTheSystemsText) {
    const QString path = Jpeg(QStringLiteral("locked.jpg"));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1462360455, 1462360455));
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0444), 0);
    // Without root's powers, as the user would be.
    const int outcome = testsupport::RunAsNobody([&] {
        CFileDescriptor record(path);
        // Reading the dates needs no write access: the third column shows the date.
        if (record.GetModifiedDate() != COleDateTime(2016, 5, 4, 13, 14, 15))
            return 3;
        CCopyFileCreationDateExecute executor(
            nullptr, {CCopyFileCreationDateExecute::DateSource::Modified, true});
        if (executor.ProcessFile(record))
            return 1;
        return record.GetMessage() == QStringLiteral("Permission denied") ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0);
}

// Where the file system keeps no creation date, none is shown and none is written: the
// modified date is never taken in its place.
TEST_F(ActionTest, WithoutCreationDatesNoneIsShownOrCopied) {
    if (!NoBirthTimesAvailable())
        GTEST_SKIP() << "needs a file system without birth times: " << NoBirthTimesMissing();
    const QString path = Jpeg(QStringLiteral("nobirth.jpg"), nullptr, noBirthTimes->Path());
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1462360455, 1462360455));
    CCopyFileCreationDateExecute created(List({path}),
                                         {CCopyFileCreationDateExecute::DateSource::Created, true});
    EXPECT_EQ(created.GetListParent()->GetCellText(0, 2), QString());
    CCopyFileCreationDateExecute modified(
        List({path}), {CCopyFileCreationDateExecute::DateSource::Modified, true});
    EXPECT_EQ(modified.GetListParent()->GetCellText(0, 2),
              QStringLiteral("05/04/2016 01:14:15 PM"));
    CCopyRawOrJPEGExecute copyToCreated(List({path}), {});
    EXPECT_EQ(copyToCreated.GetListParent()->GetCellText(0, 2), QString());

    ASSERT_TRUE(RunToEnd(created));
    EXPECT_FALSE(Result(created, path).Succeeded());
    EXPECT_EQ(Result(created, path).GetMessage(),
              QStringLiteral("The file system keeps no creation date for this file."));
    EXPECT_EQ(created.GetListParent()->GetImageIndex(0, 0), ImageFailed);
    EXPECT_EQ(ReadCaptureDate(path), QByteArray()) << "nothing was written";
}

// Dates from file names, each form through the real exiftool (Berlin time: +1 in January,
// +2 in July). A PXL_ name is in UTC. Names that hold no possible date fail, the file as it was.
TEST_F(ActionTest, CopyFileDateFromTheNameWritesEveryCopy) {
    struct NameCase {
        const char* name;
        const char* written; // EXIF DateTimeOriginal afterwards; empty: the row fails
    };
    const NameCase cases[] = {
        {"IMG_20150102_083000.jpg", "2015:01:02 08:30:00"},
        {"VID_20150102_083000.mp4", "2015:01:02 08:30:00"},
        {"20160704_193005.jpg", "2016:07:04 19:30:05"},
        {"PXL_20230102_083000123.jpg", "2023:01:02 09:30:00"},
        {"PXL_20230702_233000123.PORTRAIT.jpg", "2023:07:03 01:30:00"},
        {"IMG-20150102-WA0001.jpg", "2015:01:02 00:00:00"},
        {"2015-01-02 08.30.00.jpg", "2015:01:02 08:30:00"},
        {"Screenshot_20190312-214501.png", "2019:03:12 21:45:01"},
        {"Screenshot 2019-03-12 at 21.45.01.png", "2019:03:12 21:45:01"},
        {"IMG_1234.jpg", ""},             // a counter
        {"Holiday 2015.jpg", ""},         // a year alone
        {"20150102.jpg", ""},             // eight digits, no time: could be anything
        {"IMG_20151302_083000.jpg", ""},  // month 13
        {"IMG_20150230_083000.jpg", ""},  // 30 February
        {"IMG_20150102_243000.jpg", ""},  // hour 24
        {"DSC_120150102_083000.jpg", ""}, // inside a longer run of digits
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString path = dir.Path() + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1String(".mp4"))) {
            QString reason;
            if (!MakeVideo(path, QStringLiteral("2014-07-04T08:00:00Z"), false, reason))
                GTEST_SKIP() << reason.toStdString();
        } else if (name.endsWith(QLatin1String(".png"))) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(path, "PNG"));
        } else {
            ASSERT_TRUE(MakeJpeg(path));
        }
        const QByteArray before = ReadDateCopies(path);
        CCopyFileCreationDateExecute executor(
            List({path}), {CCopyFileCreationDateExecute::DateSource::Name, true});
        const QString shown = executor.GetListParent()->GetCellText(0, 3);
        ASSERT_TRUE(RunToEnd(executor));
        const CFileDescriptor& row = Result(executor, path);
        if (*c.written == '\0') {
            EXPECT_EQ(shown, QStringLiteral("The file name holds no date."));
            EXPECT_FALSE(row.Succeeded());
            EXPECT_EQ(row.GetMessage(), QStringLiteral("The file name holds no date."));
            EXPECT_EQ(ReadDateCopies(path), before);
            continue;
        }
        EXPECT_TRUE(row.Succeeded()) << row.GetMessage().toStdString();
        const COleDateTime wanted = ParseExifDateTime(QByteArray(c.written), false);
        EXPECT_EQ(shown, FormatCellDate(wanted)); // the "New date" shown before the run
        const QByteArray copies = ReadDateCopies(path);
        if (name.endsWith(QLatin1String(".mp4"))) {
            // Movies keep UTC: the moment, by Berlin's offset in January.
            EXPECT_NE(copies.indexOf("[QuickTime] CreateDate: 2015:01:02 07:30:00"), -1)
                << copies.toStdString();
        } else {
            EXPECT_NE(copies.indexOf(QByteArray("DateTimeOriginal: ") + c.written), -1)
                << copies.toStdString();
        }
    }
}

// The GPS clock is UTC: the same photo gets the moment of its fix in each zone's local time;
// the EXIF digitized date is written as it stands. A photo without them fails untouched.
TEST_F(ActionTest, CopyFileDateFromTheGpsClockAndTheDigitizedDate) {
    const QString path = Jpeg(QStringLiteral("gps.jpg"), "2001:01:01 01:01:01");
    ASSERT_TRUE(SetTags(path, {QStringLiteral("-GPS:GPSDateStamp=2015:12:31"),
                               QStringLiteral("-GPS:GPSTimeStamp=23:30:05"),
                               QStringLiteral("-ExifIFD:CreateDate=2014:02:03 04:05:06")}));
    struct ZoneCase {
        const char* zone;
        const char* written;
    };
    for (const ZoneCase& c : {ZoneCase{"Europe/Berlin", "2016:01:01 00:30:05"},
                              ZoneCase{"America/New_York", "2015:12:31 18:30:05"}}) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        CCopyFileCreationDateExecute executor(
            List({path}), {CCopyFileCreationDateExecute::DateSource::Gps, true});
        ASSERT_TRUE(RunToEnd(executor));
        EXPECT_TRUE(Result(executor, path).Succeeded())
            << Result(executor, path).GetMessage().toStdString();
        EXPECT_EQ(ReadCaptureDate(path), QByteArray(c.written));
    }
    CCopyFileCreationDateExecute digitized(
        List({path}), {CCopyFileCreationDateExecute::DateSource::Digitized, true});
    ASSERT_TRUE(RunToEnd(digitized));
    EXPECT_TRUE(Result(digitized, path).Succeeded());
    EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:02:03 04:05:06"));

    const QString plain = Jpeg(QStringLiteral("plain.jpg"), "2001:01:01 01:01:01");
    for (const auto& [source, reason] :
         {std::pair{CCopyFileCreationDateExecute::DateSource::Gps, "The file holds no GPS date."},
          std::pair{CCopyFileCreationDateExecute::DateSource::Digitized,
                    "The file holds no EXIF digitized date."}}) {
        CCopyFileCreationDateExecute executor(List({plain}), {source, true});
        ASSERT_TRUE(RunToEnd(executor));
        EXPECT_FALSE(Result(executor, plain).Succeeded());
        EXPECT_EQ(Result(executor, plain).GetMessage(), QString::fromLatin1(reason));
        EXPECT_EQ(ReadCaptureDate(plain), QByteArray("2001:01:01 01:01:01"));
    }
}

TEST_F(ActionTest, CopyFileDateNeedsOnlyTheConfirmation) {
    for (bool agreed : {false, true}) {
        RecordingPrompt prompt;
        CCopyFileCreationDateExecute executor(
            nullptr, {CCopyFileCreationDateExecute::DateSource::Created, agreed});
        executor.SetStartPrompt(&prompt);
        EXPECT_EQ(executor.CanStart(), agreed);
        EXPECT_EQ(prompt.confirmations, 1);
        EXPECT_TRUE(prompt.errors.empty());
    }
}

TEST_F(ActionTest, CopyFileDateColumnFollowsTheSource) {
    const QString path = Jpeg(QStringLiteral("cols.jpg"));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1462360455, 1462360455));
    const auto* list = List({path});
    CCopyFileCreationDateExecute modified(
        list, {CCopyFileCreationDateExecute::DateSource::Modified, false});
    CCopyFileCreationDateExecute created(
        List({path}), {CCopyFileCreationDateExecute::DateSource::Created, false});
    EXPECT_EQ(modified.GetListParent()->GetCellText(0, 2),
              QStringLiteral("05/04/2016 01:14:15 PM"));
    EXPECT_NE(created.GetListParent()->GetCellText(0, 2), QStringLiteral("05/04/2016 01:14:15 PM"));
    EXPECT_EQ(created.GetListParent()->GetCellText(0, 2), FormatCellDate(CreatedOf(path)));
}

// --- Copy RAW or JPEG EXIF timestamp to creation date -----------------------------------

class CopyToCreatedTest : public ActionTest {
protected:
    void SetUp() override {
        if (!NtfsAvailable())
            GTEST_SKIP() << "needs a file system with a changeable creation date: "
                         << NtfsMissing();
    }
    QString NtfsJpeg(const QString& name, const char* dateText, long long modified) {
        const QString path = Jpeg(name, dateText, ntfs->Path());
        CFileDescriptor setter(path);
        EXPECT_EQ(setter.SetFileTimes(COleDateTime(2020, 1, 1, 0, 0, 0), true, true, true),
                  FileOutcome::Succeeded);
        EXPECT_TRUE(testsupport::SetUnixTimes(path, modified, modified));
        return path;
    }
};

constexpr long long Jan2020 = 1577833200;  // 2020-01-01 00:00 CET
constexpr long long Jan2010 = 1262300400;  // 2010-01-01 00:00 CET
constexpr long long June2015 = 1433145600; // 2015-06-01 10:00 CEST

TEST_F(CopyToCreatedTest, CaptureDateBecomesTheCreationDateAndRaisesAnEarlierModifiedDate) {
    const QString later = NtfsJpeg(QStringLiteral("later.jpg"), "2015:06:01 10:00:00", Jan2020);
    const QString earlier = NtfsJpeg(QStringLiteral("earlier.jpg"), "2015:06:01 10:00:00", Jan2010);
    CCopyRawOrJPEGExecute executor(List({earlier, later}), {});
    ASSERT_TRUE(RunToEnd(executor));
    for (const QString& path : {earlier, later}) {
        EXPECT_TRUE(Result(executor, path).Succeeded())
            << Result(executor, path).GetMessage().toStdString();
        EXPECT_EQ(CreatedOf(path), COleDateTime(2015, 6, 1, 10, 0, 0));
    }
    EXPECT_EQ(ModifiedSeconds(later), Jan2020);
    EXPECT_EQ(ModifiedSeconds(earlier), June2015);
    EXPECT_EQ(executor.GetListParent()->GetCellText(0, 2),
              QStringLiteral("06/01/2015 10:00:00 AM"));
}

TEST_F(CopyToCreatedTest, ChangeModifiedSetsItEvenWhenLater) {
    const QString path = NtfsJpeg(QStringLiteral("m.jpg"), "2015:06:01 10:00:00", Jan2020);
    CCopyRawOrJPEGExecute executor(List({path}), {false, true, true, false});
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_EQ(ModifiedSeconds(path), June2015);
}

// QuickTime keeps its dates in UTC: they are shown as the moment they name, in local time,
// and "Convert from UTC" (for dates without a zone) changes nothing about them.
TEST_F(CopyToCreatedTest, VideoDateStoredInUtcIsShownAndSetInLocalTime) {
    ScopedTimeZone newYork("America/New_York");
    const QString path = ntfs->Path() + QStringLiteral("/clip.mov");
    ASSERT_TRUE(testsupport::WriteFile(path, MinimalMovie(3515997600U))); // 2015-06-01 10:00:00 UTC
    CCopyRawOrJPEGExecute asStored(List({path}), {false, true, false, false});
    EXPECT_EQ(asStored.GetListParent()->GetCellText(0, 1),
              QStringLiteral("06/01/2015 06:00:00 AM"));
    CCopyRawOrJPEGExecute converted(List({path}), {true, true, false, false});
    EXPECT_EQ(converted.GetListParent()->GetCellText(0, 1),
              QStringLiteral("06/01/2015 06:00:00 AM"));
    ASSERT_TRUE(RunToEnd(converted));
    EXPECT_TRUE(Result(converted, path).Succeeded())
        << Result(converted, path).GetMessage().toStdString();
    EXPECT_EQ(CreatedOf(path), COleDateTime(2015, 6, 1, 6, 0, 0));
}

TEST_F(ActionTest, CopyToCreatedRefusesUnsupportedAndDatelessFilesUntouched) {
    const QString png = dir.File(QStringLiteral("a-picture.bmp"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(png, "BMP"));
    const QString dateless = Jpeg(QStringLiteral("b-nodate.jpg"));
    ASSERT_TRUE(testsupport::SetUnixTimes(dateless, Jan2010, Jan2010));
    const COleDateTime createdBefore = CreatedOf(dateless);
    CCopyRawOrJPEGExecute executor(List({png, dateless}), {});
    CVirtualFileListParent* cells = executor.GetListParent();
    EXPECT_EQ(cells->GetCellText(0, 1), QString());
    EXPECT_EQ(cells->GetCellText(1, 1), NoExif);
    EXPECT_TRUE(executor.CanStart());
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_EQ(Result(executor, png).GetMessage(), NotSupported);
    EXPECT_EQ(Result(executor, dateless).GetMessage(), NoValidDate);
    EXPECT_EQ(cells->GetCellText(0, 3), NotSupported);
    EXPECT_EQ(cells->GetImageIndex(1, 0), ImageFailed);
    EXPECT_EQ(ModifiedSeconds(dateless), Jan2010);
    EXPECT_EQ(CreatedOf(dateless), createdBefore);
}

// The modified and accessed dates, with parts of a second, later than the capture date so
// that no rule raises them; ExifTool reads each file before its times are set.
constexpr std::int64_t Accessed2021Ns = 1610000000123456700; // multiples of 100 ns (NTFS)
constexpr std::int64_t Modified2020Ns = 1590000000987654300;

bool SetExactTimes(const QString& path, std::int64_t accessedNs, std::int64_t modifiedNs) {
    const timespec ts[2] = {{static_cast<time_t>(accessedNs / 1'000'000'000),
                             static_cast<long>(accessedNs % 1'000'000'000)},
                            {static_cast<time_t>(modifiedNs / 1'000'000'000),
                             static_cast<long>(modifiedNs % 1'000'000'000)}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

struct ExactTimes {
    std::int64_t accessedNs = -1, modifiedNs = -1;
};
ExactTimes ReadExactTimes(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_atim.tv_sec * 1'000'000'000LL + st.st_atim.tv_nsec,
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

TEST_F(CopyToCreatedTest, TimesNotAskedForStayToTheNanosecond) {
    const QString path = NtfsJpeg(QStringLiteral("ns.jpg"), "2015:06:01 10:00:00", Jan2020);
    ASSERT_TRUE(SetExactTimes(path, Accessed2021Ns, Modified2020Ns));
    const ExactTimes before = ReadExactTimes(path);
    CCopyRawOrJPEGExecute executor(List({path}), {});
    ASSERT_TRUE(RunToEnd(executor));
    EXPECT_TRUE(Result(executor, path).Succeeded())
        << Result(executor, path).GetMessage().toStdString();
    EXPECT_EQ(CreatedOf(path), COleDateTime(2015, 6, 1, 10, 0, 0));
    const ExactTimes after = ReadExactTimes(path);
    EXPECT_EQ(after.modifiedNs, before.modifiedNs);
    EXPECT_EQ(after.accessedNs, before.accessedNs) << "ExifTool's reading is not left behind";
}

// ext4 lets nobody change a creation date: the modified and accessed dates asked for are
// still set and the row is partly done, with its own mark and the reason; with neither
// asked for, the row fails with the reason. No other time moves, not even by ExifTool's
// reading of the file.
TEST_F(ActionTest, CopyToCreatedOnExt4SetsWhatItCanAndSaysTheCreationDateWasLeft) {
    struct Case {
        const char* name;
        bool modified, accessed;
        FileOutcome outcome;
        const char* message;
    } cases[] = {
        {"none.jpg", false, false, FileOutcome::Failed, nullptr},
        {"modified.jpg", true, false, FileOutcome::Partly, "The modified date was set."},
        {"accessed.jpg", false, true, FileOutcome::Partly, "The accessed date was set."},
        {"both.jpg", true, true, FileOutcome::Partly, "The modified and accessed dates were set."},
    };
    const QString left = QStringLiteral(
        "The creation date was left as it was: the file system does not allow changing it. ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Jpeg(QString::fromLatin1(c.name), "2015:06:01 10:00:00");
        ASSERT_TRUE(SetExactTimes(path, Accessed2021Ns, Modified2020Ns));
        const ExactTimes before = ReadExactTimes(path);
        const COleDateTime createdBefore = CreatedOf(path);
        CCopyRawOrJPEGExecute executor(List({path}), {false, true, c.modified, c.accessed});
        ASSERT_TRUE(RunToEnd(executor));
        const CFileDescriptor& result = Result(executor, path);
        EXPECT_EQ(result.Outcome(), c.outcome);
        const QString message = c.message ? left + QString::fromLatin1(c.message) : NoCreationDate;
        EXPECT_EQ(result.GetMessage(), message);
        EXPECT_EQ(executor.GetListParent()->GetCellText(0, 4), message);
        EXPECT_EQ(executor.GetListParent()->GetImageIndex(0, 0),
                  c.outcome == FileOutcome::Partly ? ImagePartial : ImageFailed);
        const ExactTimes after = ReadExactTimes(path);
        EXPECT_EQ(after.modifiedNs, c.modified ? June2015 * 1'000'000'000 : before.modifiedNs);
        EXPECT_EQ(after.accessedNs, c.accessed ? June2015 * 1'000'000'000 : before.accessedNs);
        EXPECT_EQ(CreatedOf(path), createdBefore);
    }
}

// --- the grid's columns ------------------------------------------------------------------

class RecordingGrid : public IFileListGrid {
public:
    void SetRowCount(int rows) override { log.push_back(QStringLiteral("rows %1").arg(rows)); }
    void DeleteAllColumns() override { log.push_back(QStringLiteral("delete")); }
    void InsertColumn(int index, const QString& title, int width) override {
        log.push_back(QStringLiteral("column %1 '%2' %3").arg(index).arg(title).arg(width));
    }
    void SetColumnToolTip(int column, const QString& text) override {
        log.push_back(QStringLiteral("tooltip %1 '%2'").arg(column).arg(text));
    }
    void SetColumnAutoSizeExempt(int column, bool exempt) override {
        log.push_back(QStringLiteral("exempt %1 %2").arg(column).arg(exempt));
    }
    void RestoreLayout(const QString& section) override {
        log.push_back(QStringLiteral("restore ") + section);
    }
    void SaveLayout(const QString&) override {}
    void EnableAutoColumnSizing(bool on) override {
        log.push_back(QStringLiteral("auto %1").arg(on));
    }
    QStringList log;
};

TEST_F(ActionTest, EachAdapterSetsUpItsColumnsInOrder) {
    const auto* list = List({Jpeg(QStringLiteral("1.jpg")), Jpeg(QStringLiteral("2.jpg"))});
    const auto setup = [](CExecute& executor) {
        RecordingGrid grid;
        executor.GetListParent()->SetupColumns(grid);
        return grid.log.join(QLatin1Char('|'));
    };
    CSetJPEGExifExecute set(list, {});
    EXPECT_EQ(setup(set),
              QStringLiteral("rows 0|delete|column 0 'Name' 150|column 1 'Taken on' 120|"
                             "column 2 'New date' 120|column 3 'Message' 150|"
                             "exempt 0 1|restore SetJPEGExifFileList|rows 2|auto 1"));
    CCopyRawOrJPEGExecute copyRaw(list, {});
    EXPECT_EQ(
        setup(copyRaw),
        QStringLiteral(
            "rows 0|delete|column 0 'Name' 150|column 1 'Taken on' 120|"
            "tooltip 1 'When the picture was taken: \"Perform Changes\" makes this the file's "
            "new creation date'|column 2 'Created' 120|column 3 'New date' 120|"
            "column 4 'Message' 150|exempt 0 1|restore CopyRawOrJPEGFileList|rows 2|auto 1"));
    CCopyFileCreationDateExecute copyFile(list, {});
    EXPECT_EQ(setup(copyFile),
              QStringLiteral("rows 0|delete|column 0 'Name' 150|column 1 'Taken on' 120|"
                             "column 2 'Created or Modified' 120|column 3 'New date' 120|"
                             "column 4 'Message' 150|exempt 0 1|"
                             "restore CopyFileCreationDateFileList|rows 2|auto 1"));
    CAdjustJpegExifExecute adjust(list, {});
    EXPECT_EQ(setup(adjust),
              QStringLiteral("rows 0|delete|column 0 'Name' 150|column 1 'Taken on' 120|"
                             "column 2 'New date' 120|column 3 'Message' 150|"
                             "exempt 0 1|restore AdjustJpegExifFileList|rows 2|auto 1"));
}

} // namespace

// --- Every copy of the capture date ---------------------------------------------------------

// What other programs read must move with the date Tessel shows: the XMP copy of the date
// keeps its offset and sub-seconds, copies that disagree keep disagreeing by as much, and a
// movie's QuickTime dates, which players read, hold the UTC moment.
struct CopiesCase {
    const char* name;
    QStringList before;            // exiftool assignments on a fresh JPEG
    const char* action;            // "set" 2015-07-02 08:30 (summer time), "adjust" +1 h, "copy"
    QByteArray after;              // ReadDateCopies afterwards
    const char* takenOn = nullptr; // the row's "Taken on" afterwards, where it is checked
    const char* message = "";      // the row's message
};

class DateCopiesTest : public ActionTest, public ::testing::WithParamInterface<CopiesCase> {
protected:
    // Runs the case's action over path and checks that the row succeeded; its message.
    QString RunAction(const char* action, const QString& path) {
        std::unique_ptr<CExecute> executor;
        if (std::string_view(action).starts_with("set")) {
            CSetJPEGExifExecute::Options options;
            options.chosen = std::string_view(action) == "set-winter"
                                 ? COleDateTime(2015, 1, 2, 8, 30, 45)
                                 : COleDateTime(2015, 7, 2, 8, 30, 45);
            options.changeDate = options.changeTime = options.agreed = true;
            executor = std::make_unique<CSetJPEGExifExecute>(List({path}), options);
        } else if (std::string_view(action) == "adjust") {
            executor = std::make_unique<CAdjustJpegExifExecute>(
                List({path}), CAdjustJpegExifExecute::Options{3600.0, true});
        } else {
            // 2016-05-04 13:14:15 summer time in Berlin, 11:14:15 UTC
            EXPECT_TRUE(testsupport::SetUnixTimes(path, 1462360455, 1462360455));
            executor = std::make_unique<CCopyFileCreationDateExecute>(
                List({path}), CCopyFileCreationDateExecute::Options{
                                  CCopyFileCreationDateExecute::DateSource::Modified, true});
        }
        EXPECT_TRUE(RunToEnd(*executor));
        const CFileDescriptor& r = Result(*executor, path);
        EXPECT_EQ(r.Outcome(), FileOutcome::Succeeded) << r.GetMessage().toStdString();
        return r.GetMessage();
    }
};

TEST_P(DateCopiesTest, EveryCopyTakesTheChange) {
    const CopiesCase c = GetParam();
    const QString path = Jpeg(QStringLiteral("copies.jpg"));
    ASSERT_TRUE(SetTags(path, c.before));
    EXPECT_EQ(RunAction(c.action, path), QString::fromLatin1(c.message));
    EXPECT_EQ(ReadDateCopies(path), c.after);
    if (c.takenOn) {
        CAdjustJpegExifExecute shown(List({path}), {3600.0, true});
        EXPECT_EQ(shown.GetListParent()->GetCellText(0, 1), QString::fromLatin1(c.takenOn));
    }
}

// A photo dated by its camera (EXIF, its zone in OffsetTimeOriginal, sub-seconds apart), an
// agency (IPTC) and an editor (XMP), with GPS's own clock and a modify date and metadata date
// that a later edit wrote.
const QStringList FullJpeg{"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                           "-ExifIFD:SubSecTimeOriginal=123",
                           "-ExifIFD:OffsetTimeOriginal=+05:30",
                           "-ExifIFD:CreateDate=2014:07:04 10:00:00",
                           "-IFD0:ModifyDate=2014:07:04 10:00:00",
                           "-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00.123+05:30",
                           "-XMP-photoshop:DateCreated=2014:07:04 10:00:00+05:30",
                           "-XMP-xmp:CreateDate=2014:07:04 10:00:00+05:30",
                           "-XMP-xmp:ModifyDate=2015:01:01 00:00:00+01:00",
                           "-XMP-xmp:MetadataDate=2015:01:01 00:00:00+01:00",
                           "-IPTC:DateCreated=2014:07:04",
                           "-IPTC:TimeCreated=10:00:00+05:30",
                           "-GPS:GPSDateStamp=2014:07:04",
                           "-GPS:GPSTimeStamp=04:30:00"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DateCopiesTest,
    ::testing::Values(
        CopiesCase{"AdjustKeepsOffsetAndSubSeconds",
                   {"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                    "-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00.123+05:30"},
                   "adjust",
                   "[ExifIFD] DateTimeOriginal: 2014:07:04 11:00:00\n"
                   "[XMP-exif] DateTimeOriginal: 2014:07:04 11:00:00.123+05:30\n"},
        CopiesCase{"AdjustKeepsCopiesThatDisagreeApart",
                   {"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                    "-XMP-exif:DateTimeOriginal=2014:07:04 09:15:30Z"},
                   "adjust",
                   "[ExifIFD] DateTimeOriginal: 2014:07:04 11:00:00\n"
                   "[XMP-exif] DateTimeOriginal: 2014:07:04 10:15:30Z\n"},
        CopiesCase{"AdjustMovesAnXmpOnlyDate",
                   {"-XMP-exif:DateTimeOriginal=2014:12:31 23:30:00.5-03:00"},
                   "adjust",
                   "[XMP-exif] DateTimeOriginal: 2015:01:01 00:30:00.5-03:00\n",
                   "01/01/2015 04:30:00 AM",
                   "Written into XMP-exif DateTimeOriginal."},
        // The camera's clock moves everywhere; GPS, the later modify date and
        // the metadata date stay. The row shows 10:00 at +05:30 in Berlin.
        CopiesCase{"AdjustMovesEveryCopyOfTheCameraClock", FullJpeg, "adjust",
                   "[ExifIFD] CreateDate: 2014:07:04 11:00:00\n"
                   "[ExifIFD] DateTimeOriginal: 2014:07:04 11:00:00\n"
                   "[ExifIFD] OffsetTimeOriginal: +05:30\n"
                   "[ExifIFD] SubSecTimeOriginal: 123\n"
                   "[GPS] GPSDateStamp: 2014:07:04\n"
                   "[GPS] GPSTimeStamp: 04:30:00\n"
                   "[IFD0] ModifyDate: 2014:07:04 11:00:00\n"
                   "[IPTC] DateCreated: 2014:07:04\n"
                   "[IPTC] TimeCreated: 11:00:00+05:30\n"
                   "[XMP-exif] DateTimeOriginal: 2014:07:04 11:00:00.123+05:30\n"
                   "[XMP-photoshop] DateCreated: 2014:07:04 11:00:00+05:30\n"
                   "[XMP-xmp] CreateDate: 2014:07:04 11:00:00+05:30\n"
                   "[XMP-xmp] MetadataDate: 2015:01:01 00:00:00+01:00\n"
                   "[XMP-xmp] ModifyDate: 2015:01:01 00:00:00+01:00\n",
                   "07/04/2014 07:30:00 AM"},
        // 08:30 in Berlin is 12:00 at +05:30; the digitized and modify dates
        // stay.
        CopiesCase{"SetReachesEveryCopyOfTheCaptureDate", FullJpeg, "set",
                   "[ExifIFD] CreateDate: 2014:07:04 10:00:00\n"
                   "[ExifIFD] DateTimeOriginal: 2015:07:02 12:00:00\n"
                   "[ExifIFD] OffsetTimeOriginal: +05:30\n"
                   "[ExifIFD] SubSecTimeOriginal: 123\n"
                   "[GPS] GPSDateStamp: 2014:07:04\n"
                   "[GPS] GPSTimeStamp: 04:30:00\n"
                   "[IFD0] ModifyDate: 2014:07:04 10:00:00\n"
                   "[IPTC] DateCreated: 2015:07:02\n"
                   "[IPTC] TimeCreated: 12:00:00+05:30\n"
                   "[XMP-exif] DateTimeOriginal: 2015:07:02 12:00:00+05:30\n"
                   "[XMP-photoshop] DateCreated: 2015:07:02 12:00:00+05:30\n"
                   "[XMP-xmp] CreateDate: 2014:07:04 10:00:00+05:30\n"
                   "[XMP-xmp] MetadataDate: 2015:01:01 00:00:00+01:00\n"
                   "[XMP-xmp] ModifyDate: 2015:01:01 00:00:00+01:00\n",
                   "07/02/2015 08:30:00 AM"},
        // A press photo dated in IPTC alone: read, shifted and set there.
        CopiesCase{"AdjustAnIptcOnlyPhoto",
                   {"-IPTC:DateCreated=2014:07:04", "-IPTC:TimeCreated=23:30:00+00:00"},
                   "adjust",
                   "[IPTC] DateCreated: 2014:07:05\n"
                   "[IPTC] TimeCreated: 00:30:00+00:00\n",
                   "07/05/2014 02:30:00 AM",
                   "Written into IPTC DateCreated, IPTC TimeCreated."},
        CopiesCase{"SetAnIptcOnlyPhoto",
                   {"-IPTC:DateCreated=2014:07:04", "-IPTC:TimeCreated=23:30:00+00:00"},
                   "set",
                   "[IPTC] DateCreated: 2015:07:02\n"
                   "[IPTC] TimeCreated: 06:30:00+00:00\n",
                   "07/02/2015 08:30:00 AM",
                   "Written into IPTC DateCreated, IPTC TimeCreated."},
        CopiesCase{"SetKeepsEachCopysOffset",
                   {"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                    "-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00.123+05:30"},
                   "set",
                   "[ExifIFD] DateTimeOriginal: 2015:07:02 08:30:00\n"
                   "[XMP-exif] DateTimeOriginal: 2015:07:02 12:00:00+05:30\n"},
        CopiesCase{"CopyFileDateIntoEveryCopy",
                   {"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                    "-XMP-exif:DateTimeOriginal=2010:01:01 00:00:00-08:00"},
                   "copy",
                   "[ExifIFD] DateTimeOriginal: 2016:05:04 13:14:15\n"
                   "[XMP-exif] DateTimeOriginal: 2016:05:04 03:14:15-08:00\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Movies: after each action the QuickTime dates hold the UTC moment of what the row shows, by
// the offset in force at that date (Berlin: +2 in July, +1 in January), and a shift moves
// each track's dates by exactly the span, also where they differ.
struct MovieCase {
    const char* name;
    const char* file;
    bool audio;       // a second track
    const char* keys; // Apple's Keys:CreationDate, or empty
    const char* action;
    const char* takenOn; // the row's "Taken on" afterwards
    QByteArray after;
    const char* player; // the creation time a player (ffprobe) reads afterwards, UTC
};

class MovieDatesTest : public DateCopiesTest {};

TEST_F(MovieDatesTest, EveryActionWritesTheQuickTimeDatesInUtc) {
    const MovieCase cases[] = {
        // A set leaves the modify dates.
        {"MovSet", "clip.mov", true, "", "set", "07/02/2015 08:30:00 AM",
         "[QuickTime] CreateDate: 2015:07:02 06:30:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] MediaCreateDate: 2015:07:02 06:30:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] TrackCreateDate: 2015:07:02 06:30:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 08:00:00\n"
         "[Track2] MediaCreateDate: 2015:07:02 06:30:00\n"
         "[Track2] MediaModifyDate: 2014:07:04 08:00:00\n"
         "[Track2] TrackCreateDate: 2015:07:02 06:30:00\n"
         "[Track2] TrackModifyDate: 2014:07:04 08:00:00\n"
         "[UserData] DateTimeOriginal: 2015:07:02 08:30:00+02:00\n"
         "[XMP-exif] DateTimeOriginal: 2015:07:02 08:30:00+02:00\n",
         "2015-07-02T06:30:00.000000Z"},
        {"Mp4CopyFileDate", "clip.mp4", false, "", "copy", "05/04/2016 01:14:15 PM",
         "[QuickTime] CreateDate: 2016:05:04 11:14:15\n"
         "[QuickTime] ModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] MediaCreateDate: 2016:05:04 11:14:15\n"
         "[Track1] MediaModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] TrackCreateDate: 2016:05:04 11:14:15\n"
         "[Track1] TrackModifyDate: 2014:07:04 08:00:00\n"
         "[UserData] DateTimeOriginal: 2016:05:04 13:14:15+02:00\n"
         "[XMP-exif] DateTimeOriginal: 2016:05:04 13:14:15+02:00\n",
         "2016-05-04T11:14:15.000000Z"},
        // A shift moves every create date and the modify dates the camera wrote with them;
        // the row shows the first track's media date, 09:00 UTC.
        {"MovAdjustEachTrack", "clip.mov", true, "", "adjust", "07/04/2014 11:00:00 AM",
         "[QuickTime] CreateDate: 2014:07:04 09:00:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 09:00:00\n"
         "[Track2] MediaCreateDate: 2014:07:04 10:00:05\n"
         "[Track2] MediaModifyDate: 2014:07:04 09:00:00\n"
         "[Track2] TrackCreateDate: 2014:07:04 09:00:00\n"
         "[Track2] TrackModifyDate: 2014:07:04 09:00:00\n",
         "2014-07-04T09:00:00.000000Z"},
        {"Mp4Adjust", "clip.mp4", false, "", "adjust", "07/04/2014 11:00:00 AM",
         "[QuickTime] CreateDate: 2014:07:04 09:00:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 09:00:00\n",
         "2014-07-04T09:00:00.000000Z"},
        // An iPhone's movie: Apple's creation date moves and is set too, with its offset.
        // (ffmpeg keeps its own creation time as a text that players read: not checked.)
        {"MovWithKeysAdjust", "clip.mov", false, "2014-07-04T10:00:00+0200", "adjust",
         "07/04/2014 11:00:00 AM",
         "[Keys] CreationDate: 2014:07:04 11:00:00+02:00\n"
         "[QuickTime] CreateDate: 2014:07:04 09:00:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackCreateDate: 2014:07:04 09:00:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 09:00:00\n",
         ""},
        {"Mp4WithKeysSet", "clip.mp4", false, "2014-07-04T10:00:00+0200", "set",
         "07/02/2015 08:30:00 AM",
         "[Keys] CreationDate: 2015:07:02 08:30:00+02:00\n"
         "[QuickTime] CreateDate: 2015:07:02 06:30:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] MediaCreateDate: 2015:07:02 06:30:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] TrackCreateDate: 2015:07:02 06:30:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 08:00:00\n"
         "[UserData] DateTimeOriginal: 2015:07:02 08:30:00+02:00\n"
         "[XMP-exif] DateTimeOriginal: 2015:07:02 08:30:00+02:00\n",
         ""},
        // A winter date: the offset in force then, not now.
        {"Mp4SetInWinter", "clip.mp4", false, "", "set-winter", "01/02/2015 08:30:00 AM",
         "[QuickTime] CreateDate: 2015:01:02 07:30:00\n"
         "[QuickTime] ModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] MediaCreateDate: 2015:01:02 07:30:00\n"
         "[Track1] MediaModifyDate: 2014:07:04 08:00:00\n"
         "[Track1] TrackCreateDate: 2015:01:02 07:30:00\n"
         "[Track1] TrackModifyDate: 2014:07:04 08:00:00\n"
         "[UserData] DateTimeOriginal: 2015:01:02 08:30:00+01:00\n"
         "[XMP-exif] DateTimeOriginal: 2015:01:02 08:30:00+01:00\n",
         "2015-01-02T07:30:00.000000Z"},
    };
    for (const MovieCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const QString path = folder.File(QString::fromLatin1(c.file));
        QString reason;
        if (!MakeVideo(path, QStringLiteral("2014-07-04T08:00:00Z"), c.audio, reason,
                       QString::fromLatin1(c.keys)))
            GTEST_SKIP() << reason.toStdString();
        if (c.audio) {
            ASSERT_TRUE(SetTags(path, {"-Track2:MediaCreateDate=2014:07:04 09:00:05"}));
        }
        RunAction(c.action, path);
        EXPECT_EQ(ReadDateCopies(path), c.after);
        // ExifTool's own reading of the movie's moment in local time agrees with the row.
        QByteArray local;
        EXPECT_EQ(
            testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-api"),
                                      QStringLiteral("QuickTimeUTC"), QStringLiteral("-s3"),
                                      QStringLiteral("-d"), QStringLiteral("%m/%d/%Y %I:%M:%S %p"),
                                      QStringLiteral("-QuickTime:CreateDate"), path},
                                     &local),
            0);
        EXPECT_EQ(local.trimmed(), QByteArray(c.takenOn));
        CAdjustJpegExifExecute shown(List({path}), {3600.0, true});
        EXPECT_EQ(shown.GetListParent()->GetCellText(0, 1), QString::fromLatin1(c.takenOn));
        QByteArray player;
        EXPECT_EQ(testsupport::Run(
                      {QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                       QStringLiteral("-show_entries"), QStringLiteral("format_tags=creation_time"),
                       QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path},
                      &player),
                  0);
        if (*c.player) {
            EXPECT_EQ(player.trimmed(), QByteArray(c.player));
        }
    }
}

// --- A zone for the new dates ---------------------------------------------------------------

namespace {

// With a zone, the new dates are said to be in it wherever a copy can say so: the EXIF offset
// beside each EXIF date that moves (made where missing), the XMP and IPTC dates' own offsets,
// QuickTime's UTC dates for that zone. The "New date" cell shows the date with the zone. Without
// a zone, the offsets the file holds stay (Berlin's summer time is +02:00).
struct ZoneCase {
    const char* name;
    const char* file; // "photo.jpg" or "clip.mp4" (QuickTime dates at 2014-07-04 08:00 UTC)
    QStringList before;
    const char* action; // "set" 2015-07-02 08:30, "adjust" +8 h, "gps" the GPS clock
    std::optional<std::int64_t> zone;
    const char* newDate; // the "New date" cell before the run
    QByteArray after;
};

class ZoneTest : public ActionTest, public ::testing::WithParamInterface<ZoneCase> {};

const QStringList CameraJpeg{"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                             "-ExifIFD:OffsetTimeOriginal=+02:00",
                             "-ExifIFD:CreateDate=2014:07:04 10:00:00",
                             "-IFD0:ModifyDate=2014:07:05 09:00:00",
                             "-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00+02:00",
                             "-XMP-xmp:CreateDate=2014:07:04 10:00:00",
                             "-IPTC:DateCreated=2014:07:04",
                             "-IPTC:TimeCreated=10:00:00+02:00"};

TEST_P(ZoneTest, NamesTheZoneOfTheNewDates) {
    const ZoneCase c = GetParam();
    const QString path = dir.File(QString::fromLatin1(c.file));
    if (path.endsWith(QLatin1String(".mp4"))) {
        QString reason;
        if (!MakeVideo(path, QStringLiteral("2014-07-04T08:00:00Z"), false, reason))
            GTEST_SKIP() << reason.toStdString();
    } else {
        ASSERT_TRUE(MakeJpeg(path));
    }
    if (!c.before.isEmpty()) {
        ASSERT_TRUE(SetTags(path, c.before));
    }
    std::unique_ptr<CExecute> executor;
    const std::string_view action(c.action);
    if (action == "set") {
        CSetJPEGExifExecute::Options options;
        options.chosen = COleDateTime(2015, 7, 2, 8, 30, 0);
        options.agreed = true;
        options.zoneSeconds = c.zone;
        executor = std::make_unique<CSetJPEGExifExecute>(List({path}), options);
    } else if (action == "adjust") {
        CAdjustJpegExifExecute::Options options{8 * 3600.0, true};
        options.zoneSeconds = c.zone;
        executor = std::make_unique<CAdjustJpegExifExecute>(List({path}), options);
    } else {
        CCopyFileCreationDateExecute::Options options{CCopyFileCreationDateExecute::DateSource::Gps,
                                                      true};
        options.zoneSeconds = c.zone;
        executor = std::make_unique<CCopyFileCreationDateExecute>(List({path}), options);
    }
    const int newDateColumn = action == "gps" ? 3 : 2;
    // The cell reads only what "Taken on" read: first that, then the new date.
    (void)executor->GetListParent()->GetCellText(0, 1);
    if (action != "gps") { // the GPS clock is read by the run, never by the cell
        EXPECT_EQ(executor->GetListParent()->GetCellText(0, newDateColumn),
                  QString::fromLatin1(c.newDate));
    }
    ASSERT_TRUE(RunToEnd(*executor));
    const CFileDescriptor& row = Result(*executor, path);
    EXPECT_EQ(row.Outcome(), FileOutcome::Succeeded) << row.GetMessage().toStdString();
    EXPECT_EQ(ReadDateCopies(path), c.after);
}

const std::int64_t Tokyo = 9 * 3600;

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneTest,
    ::testing::Values(
        // The date chosen is the time in Tokyo; the digitized and modify dates stay, with
        // no offset of their own.
        ZoneCase{"SetNamesTheZoneOfEveryCopy", "photo.jpg", CameraJpeg, "set", Tokyo,
                 "07/02/2015 08:30:00 AM +09:00",
                 "[ExifIFD] CreateDate: 2014:07:04 10:00:00\n"
                 "[ExifIFD] DateTimeOriginal: 2015:07:02 08:30:00\n"
                 "[ExifIFD] OffsetTimeOriginal: +09:00\n"
                 "[IFD0] ModifyDate: 2014:07:05 09:00:00\n"
                 "[IPTC] DateCreated: 2015:07:02\n"
                 "[IPTC] TimeCreated: 08:30:00+09:00\n"
                 "[XMP-exif] DateTimeOriginal: 2015:07:02 08:30:00+09:00\n"
                 "[XMP-xmp] CreateDate: 2014:07:04 10:00:00\n"},
        ZoneCase{"SetGivesAPhotoWithoutDatesItsOffset",
                 "photo.jpg",
                 {},
                 "set",
                 -5 * 3600 - 1800,
                 "07/02/2015 08:30:00 AM -05:30",
                 "[ExifIFD] DateTimeOriginal: 2015:07:02 08:30:00\n"
                 "[ExifIFD] OffsetTimeOriginal: -05:30\n"},
        // The camera's clock moves by the span and is then in Tokyo: the digitized date gets
        // its offset; the later modify date neither moves nor gets one.
        ZoneCase{"AdjustSaysTheMovedDatesAreInTheZone", "photo.jpg", CameraJpeg, "adjust", Tokyo,
                 "07/04/2014 06:00:00 PM +09:00",
                 "[ExifIFD] CreateDate: 2014:07:04 18:00:00\n"
                 "[ExifIFD] DateTimeOriginal: 2014:07:04 18:00:00\n"
                 "[ExifIFD] OffsetTimeDigitized: +09:00\n"
                 "[ExifIFD] OffsetTimeOriginal: +09:00\n"
                 "[IFD0] ModifyDate: 2014:07:05 09:00:00\n"
                 "[IPTC] DateCreated: 2014:07:04\n"
                 "[IPTC] TimeCreated: 18:00:00+09:00\n"
                 "[XMP-exif] DateTimeOriginal: 2014:07:04 18:00:00+09:00\n"
                 "[XMP-xmp] CreateDate: 2014:07:04 18:00:00+09:00\n"},
        ZoneCase{"AdjustWithoutAZoneKeepsTheOffsets", "photo.jpg", CameraJpeg, "adjust",
                 std::nullopt, "07/04/2014 06:00:00 PM",
                 "[ExifIFD] CreateDate: 2014:07:04 18:00:00\n"
                 "[ExifIFD] DateTimeOriginal: 2014:07:04 18:00:00\n"
                 "[ExifIFD] OffsetTimeOriginal: +02:00\n"
                 "[IFD0] ModifyDate: 2014:07:05 09:00:00\n"
                 "[IPTC] DateCreated: 2014:07:04\n"
                 "[IPTC] TimeCreated: 18:00:00+02:00\n"
                 "[XMP-exif] DateTimeOriginal: 2014:07:04 18:00:00+02:00\n"
                 "[XMP-xmp] CreateDate: 2014:07:04 18:00:00\n"},
        // 08:30 in Tokyo is 23:30 UTC the day before; the modify dates stay.
        ZoneCase{"SetWritesQuickTimeForTheZone",
                 "clip.mp4",
                 {},
                 "set",
                 Tokyo,
                 "07/02/2015 08:30:00 AM +09:00",
                 "[QuickTime] CreateDate: 2015:07:01 23:30:00\n"
                 "[QuickTime] ModifyDate: 2014:07:04 08:00:00\n"
                 "[Track1] MediaCreateDate: 2015:07:01 23:30:00\n"
                 "[Track1] MediaModifyDate: 2014:07:04 08:00:00\n"
                 "[Track1] TrackCreateDate: 2015:07:01 23:30:00\n"
                 "[Track1] TrackModifyDate: 2014:07:04 08:00:00\n"
                 "[UserData] DateTimeOriginal: 2015:07:02 08:30:00+09:00\n"
                 "[XMP-exif] DateTimeOriginal: 2015:07:02 08:30:00+09:00\n"},
        // 08:00 UTC read 10:00 in Berlin; moved 8 hours, 18:00 in Tokyo is 09:00 UTC.
        ZoneCase{"AdjustWritesQuickTimeForTheZone",
                 "clip.mp4",
                 {},
                 "adjust",
                 Tokyo,
                 "07/04/2014 06:00:00 PM +09:00",
                 "[QuickTime] CreateDate: 2014:07:04 09:00:00\n"
                 "[QuickTime] ModifyDate: 2014:07:04 09:00:00\n"
                 "[Track1] MediaCreateDate: 2014:07:04 09:00:00\n"
                 "[Track1] MediaModifyDate: 2014:07:04 09:00:00\n"
                 "[Track1] TrackCreateDate: 2014:07:04 09:00:00\n"
                 "[Track1] TrackModifyDate: 2014:07:04 09:00:00\n"},
        // The GPS clock's UTC moment in two zones, whatever the computer's.
        ZoneCase{"GpsClockInTokyo",
                 "photo.jpg",
                 {"-GPS:GPSDateStamp=2015:12:31", "-GPS:GPSTimeStamp=23:30:05"},
                 "gps",
                 Tokyo,
                 "",
                 "[ExifIFD] DateTimeOriginal: 2016:01:01 08:30:05\n"
                 "[ExifIFD] OffsetTimeOriginal: +09:00\n"
                 "[GPS] GPSDateStamp: 2015:12:31\n"
                 "[GPS] GPSTimeStamp: 23:30:05\n"},
        ZoneCase{"GpsClockInNewYork",
                 "photo.jpg",
                 {"-GPS:GPSDateStamp=2015:12:31", "-GPS:GPSTimeStamp=23:30:05"},
                 "gps",
                 -5 * 3600,
                 "",
                 "[ExifIFD] DateTimeOriginal: 2015:12:31 18:30:05\n"
                 "[ExifIFD] OffsetTimeOriginal: -05:00\n"
                 "[GPS] GPSDateStamp: 2015:12:31\n"
                 "[GPS] GPSTimeStamp: 23:30:05\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
