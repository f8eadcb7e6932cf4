#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/filetime.h"
#include "platform/tempfiles.h"
#include "testsupport.h"
#include "tsl/main/filedescriptor.h"

using testsupport::TempDir;

namespace {

// Central Europe with its daylight-saving rule, spelled out so that no zone database is needed.
constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

struct SplitCase {
    const char* path;
    const char* folder;
    const char* name;
};

class PathSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, SplitsAtTheLastSlash) {
    const CFileDescriptor record(QString::fromUtf8(GetParam().path));
    EXPECT_EQ(record.GetFolder(), QString::fromUtf8(GetParam().folder));
    EXPECT_EQ(record.GetName(), QString::fromUtf8(GetParam().name));
    EXPECT_FALSE(record.IsProcessed());
}

INSTANTIATE_TEST_SUITE_P(Paths, PathSplit,
                         ::testing::Values(SplitCase{"/photos/a.jpg", "/photos", "a.jpg"},
                                           SplitCase{"a.jpg", "a.jpg", ""},
                                           SplitCase{"/photos/", "/photos", ""}));

TEST(FileTimeConversion, EachDateKeepsTheOffsetInForceAtThatDate) {
    testsupport::ScopedTimeZone zone(CentralEurope);
    struct {
        COleDateTime local;
        std::int64_t utcSeconds;
    } cases[] = {
        {COleDateTime(2021, 7, 15, 12, 0, 0), 1626343200},  // 10:00 UTC, summer time
        {COleDateTime(2021, 1, 15, 12, 0, 0), 1610708400},  // 11:00 UTC, winter time
    };
    for (const auto& c : cases) {
        const platform::FileTime ft = DateToFileTime(c.local);
        EXPECT_EQ(platform::UnixSecondsFromFileTime(ft), c.utcSeconds);
        EXPECT_EQ(FileTimeToDate(ft), c.local);
    }
}

TEST(FileRecord, CachesFileDatesUntilForgotten) {
    testsupport::ScopedTimeZone zone("UTC0");
    TempDir dir;
    const QString path = dir.File(QStringLiteral("a.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1400000000, 1400000000)); // 2014-05-13 16:53:20
    CFileDescriptor record(path);
    EXPECT_EQ(record.GetModifiedDate(), COleDateTime(2014, 5, 13, 16, 53, 20));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1500000000, 1500000000));
    EXPECT_EQ(record.GetModifiedDate(), COleDateTime(2014, 5, 13, 16, 53, 20)) << "cached";
    record.ForgetMetadata();
    EXPECT_EQ(record.GetModifiedDate(), COleDateTime(2017, 7, 14, 2, 40, 0));
    // A copy takes the path, not the cache or the outcome.
    record.MarkProcessed(true);
    record.SetMessage(QStringLiteral("done"));
    CFileDescriptor copy(record);
    EXPECT_FALSE(copy.IsProcessed());
    EXPECT_TRUE(copy.GetMessage().isEmpty());
    EXPECT_EQ(copy.GetPath(), path);
}

TEST(FileRecord, ReadOnlyFileShowsNoDatesAndReadFileTimesSaysWhy) {
    TempDir dir;
    QFile::setPermissions(dir.Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                          QFileDevice::ReadOther);
    const QString path = dir.File(QStringLiteral("ro.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    const int result = testsupport::RunAsNobody([&] {
        CFileDescriptor record(path);
        if (!IsUnsetDate(record.GetCreatedDate()) || !IsUnsetDate(record.GetModifiedDate()))
            return 1;
        COleDateTime c, a, m;
        QString error;
        if (ReadFileTimes(path, c, a, m, error))
            return 2;
        return error == QStringLiteral("Permission denied") ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
}

TEST(FileRecord, ReadFileTimesOnAMissingPathGivesTheSystemText) {
    TempDir dir;
    COleDateTime c, a, m;
    QString error;
    EXPECT_FALSE(ReadFileTimes(dir.File(QStringLiteral("missing.jpg")), c, a, m, error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
    EXPECT_TRUE(SystemErrorText(0).isEmpty());
}

struct Times {
    std::int64_t created, accessed, modified;
};

Times ReadUnixTimes(const QString& path) {
    int error = 0;
    auto file = platform::OpenedFile::Open(path, error);
    platform::FileTimes t;
    if (!file || !file->ReadTimes(t, error))
        return {-1, -1, -1};
    return {platform::UnixSecondsFromFileTime(t.creation),
            platform::UnixSecondsFromFileTime(t.lastAccess),
            platform::UnixSecondsFromFileTime(t.lastWrite)};
}

TEST(SetFileTimes, OnAFileSystemWithoutChangeableCreationDateNothingChanges) {
    TempDir dir; // ext4 or tmpfs: the birth time can't be set
    const QString path = dir.File(QStringLiteral("a.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1300000000, 1400000000));
    const Times before = ReadUnixTimes(path);
    CFileDescriptor record(path);
    EXPECT_FALSE(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, true, true));
    EXPECT_EQ(record.LastFileTimesError(),
              QStringLiteral("The file system does not allow changing the creation date."));
    const Times after = ReadUnixTimes(path);
    EXPECT_EQ(after.accessed, before.accessed);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.created, before.created);
    // Without the creation date, the other two are written.
    EXPECT_TRUE(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), false, true, false));
}

TEST(SetFileTimes, OnNtfsTheCreationDateChangesAndRaisesOlderTimes) {
    testsupport::NtfsMount ntfs;
    if (!ntfs.Available())
        GTEST_SKIP() << "no NTFS image: " << ntfs.Reason().toStdString();
    testsupport::ScopedTimeZone zone("UTC0");
    const QString path = ntfs.Path() + QStringLiteral("/a.jpg");
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));

    // 2020-01-01 as modified and accessed.
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1577836800, 1577836800));
    CFileDescriptor record(path);
    ASSERT_TRUE(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, false, false));
    Times t = ReadUnixTimes(path);
    EXPECT_EQ(t.created, 1433152800); // 2015-06-01 10:00:00
    EXPECT_EQ(t.modified, 1577836800) << "a later modified date stays";

    // 2010-01-01 as modified: older than the new creation date, so it is raised.
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1262304000, 1262304000));
    ASSERT_TRUE(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, false, false));
    t = ReadUnixTimes(path);
    EXPECT_EQ(t.created, 1433152800);
    EXPECT_EQ(t.modified, 1433152800);
    EXPECT_EQ(t.accessed, 1433152800);

    // An invalid date changes nothing.
    const Times before = ReadUnixTimes(path);
    EXPECT_FALSE(record.SetFileTimes(COleDateTime(0.0, COleDateTime::invalid), true, true, true));
    const Times after = ReadUnixTimes(path);
    EXPECT_EQ(after.created, before.created);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.accessed, before.accessed);
}

TEST(FolderListing, SortsIgnoringCaseAndListsHiddenNames) {
    TempDir dir;
    for (const char* name : {"b.jpg", "A.jpg", ".hidden", "a.jpg", "C"})
        ASSERT_TRUE(testsupport::WriteFile(dir.File(QString::fromUtf8(name)), "x"));
    const auto names = platform::ListFolder(dir.Path());
    ASSERT_TRUE(names);
    const std::vector<QString> expected = {".hidden", "A.jpg", "a.jpg", "b.jpg", "C"};
    EXPECT_EQ(*names, expected);
    int error = 0;
    EXPECT_FALSE(platform::ListFolder(dir.File(QStringLiteral("missing")), &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(FolderListing, NamesThatAreNotUtf8ComeBackAsTheSameBytes) {
    TempDir dir;
    const QByteArray odd = platform::NativePath(dir.Path()) + "/odd\xff\xfe-\xc3\xa9.jpg";
    const int fd = open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto names = platform::ListFolder(dir.Path());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    const char16_t expected[] = {u'o', u'd', u'd', 0xdcff, 0xdcfe, u'-', 0x00e9, u'.', u'j', u'p', u'g'};
    EXPECT_EQ(names->front(), QString::fromUtf16(expected, std::size(expected)));
    const QString path = dir.Path() + QLatin1Char('/') + names->front();
    EXPECT_EQ(platform::NativePath(path), odd);
    int error = 0;
    EXPECT_TRUE(platform::OpenedFile::Open(path, error)) << error;
    EXPECT_EQ(platform::NativePath(QStringLiteral(u"\U0001F4F7")), QByteArray("\xf0\x9f\x93\xb7"));
}

TEST(TempFiles, CreationIsExclusiveAndNeverFollowsALink) {
    TempDir dir;
    const QString target = dir.File(QStringLiteral("target"));
    ASSERT_TRUE(testsupport::WriteFile(target, "keep"));
    const QString link = dir.File(QStringLiteral("link"));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_LT(platform::CreateExclusiveFile(link), 0);
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray("keep"));

    const auto made = platform::CreateUniqueTempFile(dir.Path(), QStringLiteral("exif"));
    ASSERT_TRUE(made);
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(*made).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFileInfo(*made).fileName().startsWith(QStringLiteral("exif")));
}

TEST(TempFiles, TempFolderPrefersTmpThenTmpdir) {
    TempDir dir;
    const QByteArray oldTmp = qgetenv("TMP"), oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMP", QFile::encodeName(dir.Path()));
    EXPECT_EQ(platform::TempFolder(), dir.Path());
    qputenv("TMP", "/no/such/folder");
    qputenv("TMPDIR", QFile::encodeName(dir.Path()));
    EXPECT_EQ(platform::TempFolder(), dir.Path());
    qunsetenv("TMPDIR");
    EXPECT_EQ(platform::TempFolder(), QStringLiteral("/tmp"));
    qputenv("TMP", oldTmp);
    qputenv("TMPDIR", oldTmpdir);
}

TEST(CodePage, CharactersTheSetLacksBecomeQuestionMarks) {
    platform::SetAnsiCodePage("ISO-8859-1");
    EXPECT_EQ(platform::WideToAnsi(QStringLiteral(u"caf\u00e9 \u6771")), QByteArray("caf\xe9 ?"));
    EXPECT_EQ(platform::AnsiToWide(QByteArray("caf\xe9")), QStringLiteral(u"caf\u00e9"));
    platform::SetAnsiCodePage("UTF-8");
    EXPECT_EQ(platform::WideToAnsi(QStringLiteral(u"\u6771")), QStringLiteral(u"\u6771").toUtf8());
    platform::SetAnsiCodePage({});
    EXPECT_EQ(platform::Utf8ToWide(QByteArray("a\xff")), QStringLiteral(u"a\ufffd"));
}

} // namespace
