/*
 * Checks the file side of the platform layer against real files: splitting paths, reading and
 * setting file times, listing folders, temporary files and code pages. Most time tests set known
 * times on a file, act through CFileDescriptor, then read the result back with statx or
 * platform::OpenedFile. They fix the time zone first, since the dates are local while the file
 * system keeps UTC. What a file system can store decides the outcome, so some tests mount one of
 * their own and skip where that can't be done. The time zone, environment and code page belong to
 * the whole process, so tests that change them affect whatever runs after the change.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>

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

// A path without a slash comes back whole as the folder, with an empty name. A slash at the end
// also leaves the name empty and is not kept in the folder.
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
        // clang-format off
        {COleDateTime(2021, 7, 15, 12, 0, 0), 1626343200},  // 10:00 UTC, summer time
        {COleDateTime(2021, 1, 15, 12, 0, 0), 1610708400},  // 11:00 UTC, winter time
        // clang-format on
    };
    // Noon local time is 10:00 UTC in July (two hours ahead) and 11:00 UTC in January (one hour
    // ahead). Using today's offset for both dates would get one of them wrong by an hour, whatever
    // the season the test runs in.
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
    // The record reads the times at the first question and keeps them. The second SetUnixTimes
    // changes the file behind its back, and the new date shows only once ForgetMetadata has
    // dropped the kept one.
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

// Reading a file's times needs no access to its contents: a file its user may not write,
// or not even read, shows its dates; a named pipe is looked at without waiting for a writer.
// Changing the times still needs the right to write.
TEST(FileRecord, FilesThatCannotBeWrittenOrReadShowTheirDates) {
    testsupport::ScopedTimeZone zone("UTC0");
    TempDir dir;
    // The other user has to pass through this folder to reach the files. Without search permission
    // here the lookup itself would fail, and the modes of the files would not be what is tested.
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    struct Case {
        const char* name;
        mode_t mode;
        bool pipe;
    } cases[] = {
        {"read-only.jpg", 0444, false}, {"no-access.jpg", 0000, false}, {"pipe.jpg", 0444, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.File(QString::fromLatin1(c.name));
        if (c.pipe)
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else
            ASSERT_TRUE(testsupport::WriteFile(path, "x"));
        ASSERT_TRUE(testsupport::SetUnixTimes(path, 1300000000, 1400000000));
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), c.mode), 0);
        // As the user would be, without root's powers.
        const int result = testsupport::RunAsNobody([&] {
            // The checks answer with a number instead of an EXPECT, so that the comparison with 0
            // after the call tells which step failed: 1 the modified date, 2 the creation date, 3
            // ReadFileTimes, 4 the refused change.
            CFileDescriptor record(path);
            if (record.GetModifiedDate() != COleDateTime(2014, 5, 13, 16, 53, 20))
                return 1;
            // Read (ext4 and recent tmpfs keep birth times), or none where none is kept.
            const COleDateTime shown = record.GetCreatedDate();
            // A null date passes here, as it means that no birth time is kept. An invalid status
            // or a value of about zero does not.
            if (shown.GetStatus() == COleDateTime::invalid || IsUnsetDate(shown))
                return 2;
            COleDateTime created, accessed, modified;
            QString error;
            if (!ReadFileTimes(path, created, accessed, modified, error) ||
                accessed != COleDateTime(2011, 3, 13, 7, 6, 40) ||
                modified != COleDateTime(2014, 5, 13, 16, 53, 20))
                return 3;
            // For the pipe only the reading matters: a plain open for reading would block until a
            // writer came.
            if (c.pipe)
                return 0;
            // The three flags stand for created, modified and accessed, in that order, so only the
            // modified date is asked for.
            if (record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), false, true, false) !=
                    FileOutcome::Failed ||
                record.LastFileTimesError() != QStringLiteral("Permission denied"))
                return 4;
            return 0;
        });
        EXPECT_EQ(result, 0);
    }
}

TEST(FileRecord, ReadFileTimesOnAMissingPathGivesTheSystemText) {
    TempDir dir;
    COleDateTime c, a, m;
    QString error;
    EXPECT_FALSE(ReadFileTimes(dir.File(QStringLiteral("missing.jpg")), c, a, m, error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
    EXPECT_TRUE(SystemErrorText(0).isEmpty());
}

// Whole seconds since 1970 in UTC, as the program's own reading code reports them.
struct Times {
    std::int64_t created, accessed, modified; // created -1 where there is none
};

// Goes through platform::OpenedFile, the code under test, and cuts the times to seconds. A failed
// open or read gives -2 in each field, which keeps it apart from the -1 of a file without a
// creation time.
Times ReadUnixTimes(const QString& path) {
    int error = 0;
    auto file = platform::OpenedFile::Open(path, platform::OpenedFile::Purpose::ReadTimes, error);
    platform::FileTimes t;
    if (!file || !file->ReadTimes(t, error))
        return {-2, -2, -2};
    return {t.creation ? platform::UnixSecondsFromFileTime(*t.creation) : -1,
            platform::UnixSecondsFromFileTime(t.lastAccess),
            platform::UnixSecondsFromFileTime(t.lastWrite)};
}

// The times as the file system keeps them, to the nanosecond.
struct ExactTimes {
    // The -1 defaults stand for a failed statx as well as for a birth time the file system does
    // not keep.
    std::int64_t accessedNs = -1, modifiedNs = -1, bornNs = -1;
    bool operator==(const ExactTimes&) const = default;
};

// A signed 64-bit count of nanoseconds reaches about 292 years to either side of 1970, far beyond
// the dates used here.
std::int64_t Ns(const statx_timestamp& t) {
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Asks the kernel directly rather than through the platform code, so that it can serve as an
// independent check, and asking for the times does not move the last-access time.
ExactTimes ReadExactTimes(const QString& path) {
    struct statx sx {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0,
              STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return {};
    // The kernel reports in stx_mask which fields it filled. Without this test a missing birth
    // time would be read as 0, which is 1970-01-01.
    return {Ns(sx.stx_atime), Ns(sx.stx_mtime),
            (sx.stx_mask & STATX_BTIME) ? Ns(sx.stx_btime) : -1};
}

void PrintTo(const ExactTimes& t, std::ostream* out) {
    *out << "{accessed " << t.accessedNs << ", modified " << t.modifiedNs << ", born " << t.bornNs
         << "}";
}

// Splits each count into seconds and the rest: 1555555555123456789 becomes 1555555555 s and
// 123456789 ns. The counts must not be negative, since the remainder would be too and utimensat
// refuses that. The accessed time comes first in the array, as utimensat expects.
bool SetExactTimes(const QString& path, std::int64_t accessedNs, std::int64_t modifiedNs) {
    const timespec ts[2] = {{static_cast<time_t>(accessedNs / 1'000'000'000),
                             static_cast<long>(accessedNs % 1'000'000'000)},
                            {static_cast<time_t>(modifiedNs / 1'000'000'000),
                             static_cast<long>(modifiedNs % 1'000'000'000)}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

// Reads the file through, as a program reading its metadata would.
void ReadThrough(const QString& path) {
    (void)testsupport::ReadFile(path);
}

// The last two digits, 89, are finer than the 100 ns steps of a FileTime, so a time that took the
// way through one and was written back would differ from this.
constexpr std::int64_t Accessed2019Ns = 1555555555123456789; // with nanoseconds
constexpr std::int64_t Modified2018Ns = 1544444444987654300; // a multiple of 100 ns (NTFS)
// Earlier than both times above. That matters on NTFS, where a new creation date raises the times
// that are older than it.
constexpr std::int64_t June2015Utc = 1433152800;             // 2015-06-01 10:00:00
const QString NotChangeable =
    QStringLiteral("The file system does not allow changing the creation date.");

// On ext4 (and tmpfs) the creation date can't be changed: the modified and accessed dates
// asked for are still set and the outcome says that only part was done; asked for alone, it
// fails with the reason and nothing changes. Times not asked for stay to the nanosecond.
TEST(SetFileTimes, WhereTheCreationDateCannotChangeTheOtherTimesAreStillSet) {
    testsupport::ScopedTimeZone zone("UTC0");
    struct Case {
        bool created, modified, accessed;
        FileOutcome outcome;
    } cases[] = {
        // clang-format off
        {true, false, false, FileOutcome::Failed},
        {true, true, false, FileOutcome::Partly},
        {true, false, true, FileOutcome::Partly},
        {true, true, true, FileOutcome::Partly},
        {false, true, false, FileOutcome::Succeeded},
        // clang-format on
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "created " << c.created << " modified " << c.modified
                                        << " accessed " << c.accessed);
        const QString path = dir.File(QStringLiteral("a.jpg"));
        ASSERT_TRUE(testsupport::WriteFile(path, "x"));
        ASSERT_TRUE(SetExactTimes(path, Accessed2019Ns, Modified2018Ns));
        // Taken from the file after the times are set, as the birth time is the moment the file
        // was made and can't be known beforehand.
        const ExactTimes before = ReadExactTimes(path);
        CFileDescriptor record(path);
        // The zone is UTC0, so 10:00 local time is exactly June2015Utc.
        EXPECT_EQ(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), c.created, c.modified,
                                      c.accessed),
                  c.outcome);
        // A partly done change carries the same reason as a failed one, so the outcome alone tells
        // whether the other dates were set.
        EXPECT_EQ(record.LastFileTimesError(),
                  c.outcome == FileOutcome::Succeeded ? QString() : NotChangeable);
        const ExactTimes after = ReadExactTimes(path);
        EXPECT_EQ(after.bornNs, before.bornNs);
        // The date asked for has whole seconds, so its nanoseconds must be zero. A time not asked
        // for is compared with what was read before the call.
        EXPECT_EQ(after.modifiedNs, c.modified ? June2015Utc * 1'000'000'000 : before.modifiedNs);
        EXPECT_EQ(after.accessedNs, c.accessed ? June2015Utc * 1'000'000'000 : before.accessedNs);
    }
}

// An action reads the file (for its capture date) before it sets the times: the last-access
// time that reading moved is given back, to the nanosecond, unless it was asked for.
TEST(SetFileTimes, TheActionsOwnReadingLeavesNoAccessTime) {
    testsupport::ScopedTimeZone zone("UTC0");
    TempDir dir;
    const QString path = dir.File(QStringLiteral("a.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));
    ASSERT_TRUE(SetExactTimes(path, Accessed2019Ns, Modified2018Ns));
    CFileDescriptor record(path);
    // Must come before the reading, because it notes the last-access time that SetFileTimes later
    // gives back. Noted after ReadThrough, it would be the time of the reading itself.
    record.NoteTimesBeforeAction();
    ReadThrough(path);
    // With the usual relatime mount option a read moves the last-access time when it is more than
    // a day old, as the 2019 one is. Where it stays, the test would pass without anything having
    // been given back.
    if (ReadExactTimes(path).accessedNs == Accessed2019Ns)
        GTEST_SKIP() << "reading does not move the last-access time here (noatime)";
    EXPECT_EQ(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), false, true, false),
              FileOutcome::Succeeded);
    const ExactTimes after = ReadExactTimes(path);
    EXPECT_EQ(after.accessedNs, Accessed2019Ns);
    EXPECT_EQ(after.modifiedNs, June2015Utc * 1'000'000'000);
}

TEST(SetFileTimes, OnNtfsTheCreationDateChangesAndRaisesOlderTimes) {
    // Creation dates can be changed on this file system, so it shows the success that the ext4 and
    // tmpfs tests can't.
    testsupport::NtfsMount ntfs;
    if (!ntfs.Available())
        GTEST_SKIP() << "no NTFS image: " << ntfs.Reason().toStdString();
    testsupport::ScopedTimeZone zone("UTC0");
    const QString path = ntfs.Path() + QStringLiteral("/a.jpg");
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));

    // Later modified and accessed times, with parts of a second: they stay as they are.
    ASSERT_TRUE(SetExactTimes(path, Accessed2019Ns / 100 * 100, Modified2018Ns));
    // NTFS counts in steps of 100 ns, so the accessed time was cut to 1555555555123456700 before
    // it was set. What the file system gives back is the baseline for the comparisons.
    ExactTimes exact = ReadExactTimes(path);
    CFileDescriptor record(path);
    ASSERT_EQ(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, false, false),
              FileOutcome::Succeeded)
        << record.LastFileTimesError().toStdString();
    Times t = ReadUnixTimes(path);
    EXPECT_EQ(t.created, June2015Utc);
    EXPECT_EQ(ReadExactTimes(path).modifiedNs, exact.modifiedNs) << "a later modified date stays";
    EXPECT_EQ(ReadExactTimes(path).accessedNs, exact.accessedNs) << "a later accessed date stays";

    // 2010-01-01 as modified: older than the new creation date, so it is raised.
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1262304000, 1262304000));
    // Only the creation date is asked for, yet the modified and accessed dates of 2010 move as
    // well: neither may end up older than the new creation date of 2015.
    ASSERT_EQ(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, false, false),
              FileOutcome::Succeeded);
    t = ReadUnixTimes(path);
    EXPECT_EQ(t.created, June2015Utc);
    EXPECT_EQ(t.modified, June2015Utc);
    EXPECT_EQ(t.accessed, June2015Utc);

    // An invalid date changes nothing.
    const Times before = ReadUnixTimes(path);
    // The three dates can be changed on this file system, so the failure comes from the date and
    // not from a limit of the file system.
    EXPECT_EQ(record.SetFileTimes(COleDateTime(0.0, COleDateTime::invalid), true, true, true),
              FileOutcome::Failed);
    const Times after = ReadUnixTimes(path);
    EXPECT_EQ(after.created, before.created);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.accessed, before.accessed);
}

// Only the kernel's SMB client keeps a creation date in user.cifs.creationtime. Anywhere
// else an attribute of that name (copied along from a share, or set by anybody) is neither
// shown as the creation date nor written as one.
TEST(CreationDates, AStrayCifsAttributeIsNoCreationDate) {
    testsupport::ScopedTimeZone zone("UTC0");
    TempDir dir;
    std::vector<std::pair<const char*, QString>> folders{{"temporary folder", dir.Path()}};
    // tmpfs too, where root may mount one.
    const QString tmpfs = dir.File(QStringLiteral("tmpfs"));
    QDir().mkpath(tmpfs);
    // Mounting needs root. A failure is no error: the test then runs in the temporary folder
    // alone.
    const bool tmpfsMounted =
        mount("tmpfs", QFile::encodeName(tmpfs).constData(), "tmpfs", 0, "size=1m") == 0;
    if (tmpfsMounted)
        folders.emplace_back("tmpfs", tmpfs);
    int tested = 0;
    for (const auto& [kind, folder] : folders) {
        SCOPED_TRACE(kind);
        const QString path = folder + QStringLiteral("/a.jpg");
        ASSERT_TRUE(testsupport::WriteFile(path, "x"));
        const QByteArray native = QFile::encodeName(path);
        // The attribute holds a 64-bit FileTime in little-endian order, so htole64 gives the same
        // bytes on any processor. The form has to be right, or the attribute might be passed over
        // merely for being malformed.
        const std::uint64_t stray = htole64(
            static_cast<std::uint64_t>(platform::FileTimeFromUnix(978307200))); // 2001-01-01
        if (setxattr(native.constData(), "user.cifs.creationtime", &stray, sizeof stray, 0) != 0) {
            // Older kernels keep no user attributes on tmpfs.
            std::cout << "[ NOTE ] user attributes can't be set on the " << kind << ": "
                      << std::strerror(errno) << "\n";
            continue;
        }
        ++tested;
        const ExactTimes before = ReadExactTimes(path);
        // Also guards the division further down: a missing birth time is -1, and -1 /
        // 1'000'000'000 is 0 in integers, not the -1 that ReadUnixTimes gives.
        ASSERT_GE(before.bornNs, 0) << "the file system keeps birth times";
        const Times t = ReadUnixTimes(path);
        EXPECT_EQ(t.created, before.bornNs / 1'000'000'000) << "the birth time, not the attribute";
        CFileDescriptor record(path);
        EXPECT_EQ(record.SetFileTimes(COleDateTime(2015, 6, 1, 10, 0, 0), true, false, false),
                  FileOutcome::Failed);
        EXPECT_EQ(record.LastFileTimesError(), NotChangeable);
        // Read back raw and compared with stray without a byte swap, as both are in the stored
        // order.
        std::uint64_t value = 0;
        EXPECT_EQ(getxattr(native.constData(), "user.cifs.creationtime", &value, sizeof value),
                  static_cast<ssize_t>(sizeof value));
        EXPECT_EQ(value, stray) << "the attribute is not written";
        // The refused change must leave the accessed and modified times alone too, to the
        // nanosecond.
        EXPECT_EQ(ReadExactTimes(path), before);
        const auto support = platform::GetCreationDateSupport(folder);
        ASSERT_TRUE(support);
        EXPECT_FALSE(support->changeable);
    }
    // Has to happen before the temporary folder is cleared away, since a mount point can't be
    // removed. MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (tmpfsMounted)
        umount2(QFile::encodeName(tmpfs).constData(), MNT_DETACH);
    if (tested == 0)
        GTEST_SKIP() << "no file system here keeps user attributes";
}

// A file system that keeps no birth times (ext4 with 128-byte inodes here) shows no creation
// date at all: never the modified date in its place.
TEST(CreationDates, AFileSystemWithoutBirthTimesShowsNone) {
    // An inode of 128 bytes has no room for the extra fields in which ext4 keeps the birth time.
    testsupport::Ext4Mount noBirthTimes({QStringLiteral("-I"), QStringLiteral("128")});
    if (!noBirthTimes.Available())
        GTEST_SKIP() << noBirthTimes.Reason().toStdString();
    testsupport::ScopedTimeZone zone("UTC0");
    const QString path = noBirthTimes.Path() + QStringLiteral("/a.jpg");
    ASSERT_TRUE(testsupport::WriteFile(path, "x"));
    ASSERT_TRUE(testsupport::SetUnixTimes(path, 1300000000, 1400000000));
    // Checks the premise through statx first. If a birth time were kept after all, the null dates
    // expected below would be wrong for a reason outside the code under test.
    ASSERT_EQ(ReadExactTimes(path).bornNs, -1) << "this file system was to keep no birth times";
    CFileDescriptor record(path);
    // Null rather than invalid: the file was read without an error and simply has no such date.
    // ReadFileTimes likewise succeeds and leaves created null.
    EXPECT_EQ(record.GetCreatedDate().GetStatus(), COleDateTime::null);
    EXPECT_EQ(record.GetModifiedDate(), COleDateTime(2014, 5, 13, 16, 53, 20));
    COleDateTime created, accessed, modified;
    QString error;
    ASSERT_TRUE(ReadFileTimes(path, created, accessed, modified, error));
    EXPECT_EQ(created.GetStatus(), COleDateTime::null);
    EXPECT_EQ(modified, COleDateTime(2014, 5, 13, 16, 53, 20));
    EXPECT_EQ(ReadUnixTimes(path).created, -1);
    const auto support = platform::GetCreationDateSupport(noBirthTimes.Path());
    ASSERT_TRUE(support);
    EXPECT_FALSE(support->changeable);
    EXPECT_EQ(support->fileSystem, QStringLiteral("ext4"));
}

TEST(FolderListing, SortsIgnoringCaseAndListsHiddenNames) {
    TempDir dir;
    for (const char* name : {"b.jpg", "A.jpg", ".hidden", "a.jpg", "C"})
        ASSERT_TRUE(testsupport::WriteFile(dir.File(QString::fromUtf8(name)), "x"));
    const auto names = platform::ListFolder(dir.Path());
    ASSERT_TRUE(names);
    // Sorted by bytes, C would come before a.jpg. Ignoring case puts it last, and of two names
    // that differ in case alone the capital comes first. The entries for the folder itself and its
    // parent are not listed.
    const std::vector<QString> expected = {".hidden", "A.jpg", "a.jpg", "b.jpg", "C"};
    EXPECT_EQ(*names, expected);
    int error = 0;
    EXPECT_FALSE(platform::ListFolder(dir.File(QStringLiteral("missing")), &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(FolderListing, NamesThatAreNotUtf8ComeBackAsTheSameBytes) {
    TempDir dir;
    // The bytes ff and fe can't occur in UTF-8, while c3 a9 is a proper é, so one name holds both
    // the escaped and the ordinary case.
    const QByteArray odd = platform::NativePath(dir.Path()) + "/odd\xff\xfe-\xc3\xa9.jpg";
    // Opened with the raw bytes, so that the name on disk does not depend on the conversion under
    // test.
    const int fd = open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto names = platform::ListFolder(dir.Path());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    // A byte that is not UTF-8 becomes 0xdc00 plus its value, so ff turns into dcff. Such a lone
    // surrogate can't come from valid UTF-8, which is what lets the name be turned back without
    // loss.
    const char16_t expected[] = {u'o',   u'd', u'd', 0xdcff, 0xdcfe, u'-',
                                 0x00e9, u'.', u'j', u'p',   u'g'};
    EXPECT_EQ(names->front(), QString::fromUtf16(expected, std::size(expected)));
    const QString path = dir.Path() + QLatin1Char('/') + names->front();
    EXPECT_EQ(platform::NativePath(path), odd);
    int error = 0;
    EXPECT_TRUE(platform::OpenedFile::Open(path, platform::OpenedFile::Purpose::WriteTimes, error))
        << error;
    // This character is the pair D83D DCF7 in UTF-16. Its second half lies in the range used for
    // escaped bytes, but after a high surrogate it must be read as part of the pair and not as the
    // byte f7.
    EXPECT_EQ(platform::NativePath(QStringLiteral(u"\U0001F4F7")), QByteArray("\xf0\x9f\x93\xb7"));
}

TEST(TempFiles, CreationIsExclusiveAndNeverFollowsALink) {
    TempDir dir;
    const QString target = dir.File(QStringLiteral("target"));
    ASSERT_TRUE(testsupport::WriteFile(target, "keep"));
    const QString link = dir.File(QStringLiteral("link"));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    // The link exists, so exclusive creation fails, and the target keeps its contents. Following
    // the link instead would have opened somebody's existing file.
    EXPECT_LT(platform::CreateExclusiveFile(link), 0);
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray("keep"));

    const auto made = platform::CreateUniqueTempFile(dir.Path(), QStringLiteral("exif"));
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(*made).constData(), &st), 0);
    // Readable and writable by the owner alone, since a temporary folder is often shared with
    // other users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFileInfo(*made).fileName().startsWith(QStringLiteral("exif")));
}

TEST(TempFiles, TempFolderPrefersTmpThenTmpdir) {
    TempDir dir;
    const QByteArray oldTmp = qgetenv("TMP"), oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMP", QFile::encodeName(dir.Path()));
    EXPECT_EQ(platform::TempFolder(), dir.Path());
    // A variable that names a folder which does not exist is passed over, so TMPDIR is asked next,
    // and with that unset too /tmp is the last resort.
    qputenv("TMP", "/no/such/folder");
    qputenv("TMPDIR", QFile::encodeName(dir.Path()));
    EXPECT_EQ(platform::TempFolder(), dir.Path());
    qunsetenv("TMPDIR");
    EXPECT_EQ(platform::TempFolder(), QStringLiteral("/tmp"));
    qputenv("TMP", oldTmp);
    qputenv("TMPDIR", oldTmpdir);
}

TEST(CodePage, CharactersTheSetLacksBecomeQuestionMarks) {
    // The choice holds for later conversions until the next call. In this set é is the single byte
    // e9, while U+6771 has no place and comes out as a question mark, so that text can't be
    // converted back.
    platform::SetAnsiCodePage("ISO-8859-1");
    EXPECT_EQ(platform::WideToAnsi(QStringLiteral(u"caf\u00e9 \u6771")), QByteArray("caf\xe9 ?"));
    EXPECT_EQ(platform::AnsiToWide(QByteArray("caf\xe9")), QStringLiteral(u"caf\u00e9"));
    platform::SetAnsiCodePage("UTF-8");
    EXPECT_EQ(platform::WideToAnsi(QStringLiteral(u"\u6771")), QStringLiteral(u"\u6771").toUtf8());
    platform::SetAnsiCodePage({});
}

} // namespace
