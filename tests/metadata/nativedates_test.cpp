// Dates read and written in place, against the real exiftool: what is read in place is what
// exiftool lists; a write in place leaves the file as exiftool's own write of the same change
// would, but for the date bytes alone; every file the walk does not fully cover, and every
// change that does not fit the old bytes, goes to exiftool untouched.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include <QByteArrayList>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "writecompare.h"
#include "testsupport.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/datecopies.h"
#include "tsl/metadata/exiflocator.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/nativedates.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/runjournal.h"

using namespace metadatatest;
using testsupport::TempDir;

namespace {

class NativeDatesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(ExifToolBridge::Instance().Start(ExifToolProgramBytes()))
            << ExifToolBridge::Instance().LastErrorText();
    }
    static void TearDownTestSuite() { ExifToolBridge::Instance().Stop(); }

    // A JPEG with these tags written by exiftool; empty when it could not be made.
    QString Photo(const QString& name, const QStringList& tags) {
        const QString path = m_dir.File(name);
        if (!MakeJpeg(path) || (!tags.isEmpty() && !SetTags({{path, tags}})))
            return {};
        return path;
    }

    TempDir m_dir;
};

const QStringList ThreeDates = {QStringLiteral("-EXIF:DateTimeOriginal=2014:07:04 10:00:00"),
                                QStringLiteral("-EXIF:CreateDate=2014:07:04 10:00:00"),
                                QStringLiteral("-IFD0:ModifyDate=2014:07:04 10:00:00")};

// --- Reading ----------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    QStringList tags;
    bool inPlace; // read without exiftool
};

class NativeReadTest : public NativeDatesTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(NativeReadTest, ReadsWhatExifToolListsOrLeavesTheFileToIt) {
    const ReadCase& c = GetParam();
    const QString path = Photo(QStringLiteral("p.jpg"), c.tags);
    ASSERT_FALSE(path.isEmpty());
    const std::optional<std::vector<DateCopy>> copies = nativedates::ReadCopies(path);
    ASSERT_EQ(copies.has_value(), c.inPlace);
    if (copies) {
        EXPECT_EQ(*copies, ExifToolCopies(path));
    }
    // The library's read gives the same either way.
    std::string error;
    const std::optional<std::vector<DateCopy>> read = ReadDateCopies(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, ExifToolCopies(path));
}

INSTANTIATE_TEST_SUITE_P(
    Photos, NativeReadTest,
    testing::Values(
        ReadCase{"little", ThreeDates + QStringList{"-ExifByteOrder=Little-endian"}, true},
        ReadCase{"big", ThreeDates + QStringList{"-ExifByteOrder=Big-endian"}, true},
        ReadCase{"offsets",
                 ThreeDates + QStringList{"-OffsetTimeOriginal=+05:30", "-OffsetTime=-03:00",
                                          "-OffsetTimeDigitized=+00:00", "-SubSecTimeOriginal=123"},
                 true},
        ReadCase{"thumbnail",
                 ThreeDates + QStringList{"-IFD1:ModifyDate=2014:07:04 10:00:09",
                                          "-IFD1:Compression=6", "-ExifByteOrder=Big-endian"},
                 true},
        ReadCase{"zero", {"-EXIF:DateTimeOriginal#=0000:00:00 00:00:00"}, true},
        ReadCase{"none", {}, true},
        ReadCase{"xmp", ThreeDates + QStringList{"-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00"},
                 false},
        ReadCase{"iptc", ThreeDates + QStringList{"-IPTC:DateCreated=2014:07:04"}, false},
        // A date in another form than the plain one (exiftool lists it as it stands too, but
        // a new date would not take its bytes).
        ReadCase{"short", {"-EXIF:DateTimeOriginal#=2014:07:04"}, false},
        // A modify date in the Exif IFD, which exiftool lists (and a shift moves) as a copy
        // of its own, where the in-place write does not look for one.
        ReadCase{"exifModify", ThreeDates + QStringList{"-ExifIFD:ModifyDate=2014:07:04 10:00:05"},
                 false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(NativeDatesTest, ReadingLeavesTheAccessedTime) {
    const QString path = Photo(QStringLiteral("p.jpg"), ThreeDates);
    ASSERT_FALSE(path.isEmpty());
    // Older than the modified time: a usual read would move it.
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 946684800, 1400000000));
    ASSERT_TRUE(nativedates::ReadCopies(path));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_atime, 946684800);
}

// --- Writing ----------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    QStringList tags;
    CaptureDateChange change;
};

class NativeWriteTest : public NativeDatesTest, public testing::WithParamInterface<WriteCase> {};

// The same change made in place in one copy of a photo and by exiftool in another: exiftool
// lists the same for both, the image data is the same, and in place no byte changed but those
// of the dates.
TEST_P(NativeWriteTest, WritesWhatExifToolWritesAndNothingElse) {
    const WriteCase& c = GetParam();
    const QString original = Photo(QStringLiteral("o.jpg"), c.tags);
    ASSERT_FALSE(original.isEmpty());
    const QString inPlace = m_dir.File(QStringLiteral("a.jpg"));
    const QString byTool = m_dir.File(QStringLiteral("b.jpg"));
    ASSERT_TRUE(QFile::copy(original, inPlace));
    ASSERT_TRUE(QFile::copy(original, byTool));
    const QByteArray before = testsupport::ReadFile(original);
    const std::optional<exiflocator::Location> location = LocateBytes(before);
    ASSERT_TRUE(location);

    std::string error;
    const std::optional<std::vector<DateCopy>> copies = nativedates::ReadCopies(original);
    ASSERT_TRUE(copies);
    const std::optional<std::vector<CopyAssignment>> assignments =
        CaptureDateAssignments(*copies, c.change, error);
    ASSERT_TRUE(assignments) << error;
    int lockError = 0;
    {
        const std::optional<PhotoLock> photo = PhotoLock::Acquire(inPlace, true, lockError);
        ASSERT_TRUE(photo);
        ASSERT_EQ(nativedates::Patch(*photo, *assignments, false, error),
                  nativedates::PatchResult::Written)
            << error;
    }
    {
        const std::optional<PhotoLock> photo = PhotoLock::Acquire(byTool, true, lockError);
        ASSERT_TRUE(photo);
        const ExifToolResult written =
            WriteNewVersion(ExifToolBridge::Instance(),
                            ExifToolProtocol::AssignmentArguments(*assignments), *photo);
        ASSERT_TRUE(written.Succeeded()) << written.text;
    }
    EXPECT_EQ(Listing(inPlace), Listing(byTool));
    const QByteArray after = testsupport::ReadFile(inPlace);
    EXPECT_EQ(ImageData(after), ImageData(testsupport::ReadFile(byTool)));
    EXPECT_EQ(ChangesOutside(before, after, location->fields), std::vector<qsizetype>{});
    EXPECT_EQ(ExifToolCopies(inPlace), IntendedCopies(*copies, *assignments));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, NativeWriteTest,
    testing::Values(WriteCase{"set",
                              ThreeDates + QStringList{"-ExifByteOrder=Big-endian"},
                              {"2021:12:31 23:59:58", std::nullopt}},
                    WriteCase{"shiftLittle",
                              ThreeDates + QStringList{"-ExifByteOrder=Little-endian"},
                              {{}, 86400 * 40 + 3600}},
                    WriteCase{"shiftWithOffsetsAndThumbnail",
                              ThreeDates + QStringList{"-OffsetTimeOriginal=+05:30",
                                                       "-SubSecTimeOriginal=50",
                                                       "-IFD1:ModifyDate=2014:07:04 10:00:00",
                                                       "-IFD1:Compression=6"},
                              {{}, -7200}},
                    // The modify date was written later: the shift leaves it.
                    WriteCase{"shiftLeavesALaterModifyDate",
                              {"-EXIF:DateTimeOriginal=2014:07:04 10:00:00",
                               "-IFD0:ModifyDate=2019:01:01 00:00:00"},
                              {{}, 60}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(NativeDatesTest, WhatDoesNotFitTheOldBytesGoesToExifTool) {
    const struct {
        const char* name;
        QStringList tags;
        std::vector<CopyAssignment> assignments;
    } cases[] = {
        // Copies the walk does not cover.
        {"xmp.jpg",
         ThreeDates + QStringList{"-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00"},
         {{"ExifIFD", "DateTimeOriginal", "2015:01:01 00:00:00"}}},
        // A tag the file does not hold yet.
        {"new.jpg", ThreeDates, {{"ExifIFD", "OffsetTimeOriginal", "+01:00"}}},
        // A text of another length, and a tag without its group.
        {"length.jpg", ThreeDates, {{"ExifIFD", "DateTimeOriginal", "2015:01:01 00:00"}}},
        {"nogroup.jpg", ThreeDates, {{"", "DateTimeOriginal", "2015:01:01 00:00:00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Photo(QString::fromLatin1(c.name), c.tags);
        ASSERT_FALSE(path.isEmpty());
        const QByteArray before = testsupport::ReadFile(path);
        int lockError = 0;
        const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, lockError);
        ASSERT_TRUE(photo);
        std::string error;
        EXPECT_EQ(nativedates::Patch(*photo, c.assignments, false, error),
                  nativedates::PatchResult::NotNative);
        EXPECT_EQ(testsupport::ReadFile(path), before);
        // The library's write takes exiftool's way then.
        const ExifToolResult written =
            WriteCopyAssignments(ExifToolBridge::Instance(), *photo, c.assignments);
        EXPECT_TRUE(written.Succeeded()) << written.text;
        EXPECT_NE(testsupport::ReadFile(path), before);
    }
}

// A TIFF whose IFD0 keeps its modify date in the first page and whose Exif IFD keeps the
// capture date in the second: the two can't be changed in one write of one page.
QByteArray TiffAcrossPages() {
    QByteArray out("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](int v) { out.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(v >> (8 * i) & 0xFF));
    };
    const std::uint32_t exif = 8 + 2 + 2 * 12 + 4;  // 38
    const std::uint32_t modify = exif + 2 + 12 + 4; // 56
    const std::uint32_t original = 5000;
    u16(2);
    u16(0x0132), u16(2), u32(20), u32(modify);
    u16(0x8769), u16(4), u32(1), u32(exif);
    u32(0);
    u16(1);
    u16(0x9003), u16(2), u32(20), u32(original);
    u32(0);
    out.append("2014:07:04 10:00:00", 20);
    out.append(QByteArray(static_cast<qsizetype>(original) - out.size(), '\0'));
    out.append("2014:07:04 10:00:00", 20);
    return out;
}

TEST_F(NativeDatesTest, FieldsInTwoPagesAreNotWrittenInPlace) {
    const QString path = m_dir.File(QStringLiteral("p.tif"));
    ASSERT_TRUE(testsupport::WriteFile(path, TiffAcrossPages()));
    const std::optional<std::vector<DateCopy>> copies = nativedates::ReadCopies(path);
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 2u);
    int lockError = 0;
    const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, lockError);
    ASSERT_TRUE(photo);
    std::string error;
    const CopyAssignment original{"ExifIFD", "DateTimeOriginal", "2015:01:01 00:00:00"};
    const CopyAssignment modify{"IFD0", "ModifyDate", "2015:01:01 00:00:00"};
    EXPECT_EQ(nativedates::Patch(*photo, {original, modify}, false, error),
              nativedates::PatchResult::NotNative);
    // Each alone lies in one page.
    EXPECT_EQ(nativedates::Patch(*photo, {original}, false, error),
              nativedates::PatchResult::Written)
        << error;
    EXPECT_EQ(ReadRawTag(path, QStringLiteral("EXIF:DateTimeOriginal")),
              QByteArray("2015:01:01 00:00:00"));
}

TEST_F(NativeDatesTest, AFileChangedSinceItWasLockedIsNotWritten) {
    const QString path = Photo(QStringLiteral("p.jpg"), ThreeDates);
    ASSERT_FALSE(path.isEmpty());
    int lockError = 0;
    const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, lockError);
    ASSERT_TRUE(photo);
    // Another program, which takes no lock, writes the file meanwhile (its own new date).
    QByteArray edited = testsupport::ReadFile(path);
    const qsizetype at = edited.indexOf("2014:07:04 10:00:00");
    ASSERT_GT(at, 0);
    edited.replace(at, 19, "2001:01:01 01:01:01");
    ASSERT_TRUE(testsupport::WriteFile(path, edited));
    std::string error;
    EXPECT_EQ(nativedates::Patch(*photo,
                                 {{"ExifIFD", "DateTimeOriginal", "2015:01:01 00:00:00"},
                                  {"ExifIFD", "CreateDate", "2015:01:01 00:00:00"},
                                  {"IFD0", "ModifyDate", "2015:01:01 00:00:00"}},
                                 false, error),
              nativedates::PatchResult::Failed);
    EXPECT_NE(error.find("changed"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(path), edited);
}

TEST_F(NativeDatesTest, KeepsTheModifiedTimeWhenAsked) {
    const QString path = Photo(QStringLiteral("p.jpg"), ThreeDates);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1400000000, 1400000000));
    int lockError = 0;
    const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, lockError);
    ASSERT_TRUE(photo);
    std::string error;
    ASSERT_EQ(nativedates::Patch(*photo, {{"ExifIFD", "DateTimeOriginal", "2015:01:01 00:00:00"}},
                                 true, error),
              nativedates::PatchResult::Written)
        << error;
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1400000000);
}

// Files written together: those that qualify are written in place, with their journal lines;
// one changed since its dates were read, and one with copies the walk does not cover, are left
// untouched for the usual write.
TEST_F(NativeDatesTest, WritesTogetherWhatQualifiesAndLeavesTheRestUntouched) {
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.File(QStringLiteral("state"))));
    struct Row {
        const char* name;
        QStringList tags;
        WriteState expected;
    };
    const std::vector<Row> rows = {
        {"little.jpg", ThreeDates, WriteState::Written},
        {"big.jpg", ThreeDates + QStringList{"-ExifByteOrder=Big-endian"}, WriteState::Written},
        {"xmp.jpg", ThreeDates + QStringList{"-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00"},
         WriteState::Untouched},
        {"stale.jpg", ThreeDates, WriteState::Untouched},
    };
    const std::vector<CopyAssignment> assignments = {
        {"ExifIFD", "DateTimeOriginal", "2015:01:02 03:04:05"},
        {"ExifIFD", "CreateDate", "2015:01:02 03:04:05"},
        {"IFD0", "ModifyDate", "2015:01:02 03:04:05"}};
    std::vector<InPlaceJob> jobs;
    QByteArrayList originals;
    for (const Row& row : rows) {
        const QString path = Photo(QString::fromLatin1(row.name), row.tags);
        ASSERT_FALSE(path.isEmpty());
        const std::optional<platform::FileStamp> stamp = platform::GetFileStamp(path);
        std::string error;
        const std::optional<std::vector<DateCopy>> before = ReadDateCopies(path, error);
        ASSERT_TRUE(stamp && before) << error;
        jobs.push_back({path, *stamp, *before, assignments, ModifiedAndAccessedTimes(path)});
        // Another program touches it after its dates were read.
        if (QByteArray(row.name) == "stale.jpg") {
            ASSERT_TRUE(testsupport::SetUnixTimes(path, 1500000000, 1500000000));
        }
        originals << testsupport::ReadFile(path);
    }
    QString why;
    std::unique_ptr<RunJournal> journal =
        RunJournal::Begin(QStringLiteral("adjust"), {QStringLiteral("--add")}, why);
    ASSERT_TRUE(journal) << why.toStdString();
    const std::vector<ShiftResult> results = WriteInPlaceTogether(jobs, false, journal.get());
    const QString id = journal->Id();
    ASSERT_TRUE(journal->End());
    ASSERT_EQ(results.size(), rows.size());
    std::vector<QString> written;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(results[i].state, rows[i].expected) << results[i].message.toStdString();
        const QByteArray now = testsupport::ReadFile(jobs[i].path);
        if (rows[i].expected != WriteState::Written) {
            EXPECT_EQ(now, originals[i]);
            continue;
        }
        written.push_back(jobs[i].path);
        EXPECT_EQ(ExifToolCopies(jobs[i].path), IntendedCopies(jobs[i].before, assignments));
        // Every other byte as it was.
        QByteArray expected = originals[i];
        expected.replace("2014:07:04 10:00:00", "2015:01:02 03:04:05");
        EXPECT_EQ(now, expected);
    }
    // The journal holds the files written, each begun and done, with what they hold now.
    const std::vector<JournalRun> runs = ReadJournals();
    const auto run =
        std::find_if(runs.begin(), runs.end(), [&](const JournalRun& r) { return r.id == id; });
    ASSERT_NE(run, runs.end());
    std::vector<QString> journaled;
    for (const JournalChange& change : run->changes) {
        journaled.push_back(change.path);
        EXPECT_TRUE(change.done) << change.path.toStdString();
        EXPECT_EQ(change.datesAfter, ExifToolCopies(change.path));
    }
    EXPECT_EQ(journaled, written);
}

} // namespace
