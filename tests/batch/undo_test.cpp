// Taking runs back: `tsl --batch undo` after each action that writes capture dates, on photos
// whose date is held in EXIF and in XMP (with an offset and fractions) and on videos made by
// ffmpeg (QuickTime dates), with the real program and the real exiftool; files changed since
// the run, an undo taken back in its turn, a run killed halfway, and the journal's rights.

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

using Result = testsupport::ProgramResult;

class Undo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(Tsl())) << "the tsl program is not built";
        ASSERT_TRUE(StartMetadataEngine());
    }
    static QString Tsl() { return testsupport::BinDir() + QStringLiteral("/tsl"); }
    // tsl with its journals kept in the test's own folder.
    testsupport::Program TslProgram(const QStringList& arguments) const {
        testsupport::Program program(Tsl(), arguments);
        program.setEnv.push_back("XDG_STATE_HOME=" + QFile::encodeName(state.Path()));
        return program;
    }
    Result Batch(const QStringList& arguments) const {
        return testsupport::RunProgram(
            TslProgram(QStringList{QStringLiteral("--batch")} + arguments),
            std::chrono::minutes(5));
    }
    // A photo with its date in EXIF and, with an offset and fractions, in XMP.
    QString Photo(const QString& name) {
        const QString path = dir.File(name);
        EXPECT_TRUE(MakeJpeg(path));
        EXPECT_TRUE(SetTags(
            path, {QStringLiteral("-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00"),
                   QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00.123+05:30")}));
        return path;
    }
    QStringList Runs() const {
        const Result r = Batch({QStringLiteral("runs")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList ids;
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.isEmpty())
                ids << QString::fromUtf8(line.split('\t').value(0));
        return ids;
    }

    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
    TempDir dir;
    TempDir state;
};

QStringList Args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

// Each action that writes capture dates, then undo: every copy of the date is again what it
// was, text for text, in a photo with EXIF and XMP copies and in a video's QuickTime dates.
TEST_F(Undo, EveryActionIsTakenBackCopyForCopy) {
    QString reason;
    const QString movie = dir.File(QStringLiteral("clip.mov"));
    if (!MakeVideo(movie, QStringLiteral("2014-07-04T08:00:00Z"), true, reason))
        GTEST_SKIP() << reason.toStdString();
    const QString photo = Photo(QStringLiteral("a.jpg"));
    const QString second = Photo(QStringLiteral("b.jpg"));
    const QList<QStringList> actions = {
        Args({"adjust", "--add", "1h"}),
        Args({"adjust", "--remove", "P2DT3H"}),
        Args({"set", "--datetime", "2015-01-02T08:30"}),
        Args({"set", "--time", "21:05"}),
        Args({"copy-file-date", "--use", "modified"}),
    };
    for (const QStringList& action : actions) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        const QByteArray photoBefore = ReadDateCopies(photo);
        const QByteArray movieBefore = ReadDateCopies(movie);
        ASSERT_TRUE(
            photoBefore.contains("[XMP-exif] DateTimeOriginal: 2014:07:04 10:00:00.123+05:30"))
            << photoBefore.toStdString();
        Result r = Batch(action + Args({"--accept-risk"}) << photo << second << movie);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
        ASSERT_NE(ReadDateCopies(photo), photoBefore);
        ASSERT_NE(ReadDateCopies(movie), movieBefore);

        r = Batch(Args({"undo", "--accept-risk"}));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
        EXPECT_EQ(ReadDateCopies(photo), photoBefore);
        EXPECT_EQ(ReadDateCopies(movie), movieBefore);
        EXPECT_EQ(r.out.count("ok\t"), 3) << r.out.toStdString();
    }
}

// A file whose dates changed since the run, or that another file replaced, is left alone and
// says why; the others go back. Taking the undo back writes the run's dates again.
TEST_F(Undo, ChangedFilesAreLeftAloneAndAnUndoCanBeUndone) {
    const QString kept = Photo(QStringLiteral("kept.jpg"));
    const QString edited = Photo(QStringLiteral("edited.jpg"));
    const QString replaced = Photo(QStringLiteral("replaced.jpg"));
    const QByteArray before = ReadDateCopies(kept);
    Result r =
        Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << kept << edited << replaced);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray shifted = ReadDateCopies(kept);
    const QString run = Runs().value(0);
    ASSERT_FALSE(run.isEmpty());

    // Edited in place (the same file), as a photo editor may.
    ASSERT_EQ(testsupport::RunExifTool(
                  {QStringLiteral("exiftool"), QStringLiteral("-q"),
                   QStringLiteral("-overwrite_original_in_place"),
                   QStringLiteral("-ExifIFD:DateTimeOriginal=2020:01:01 00:00:00"), edited}),
              0);
    const QString other = dir.File(QStringLiteral("other.jpg"));
    ASSERT_TRUE(QFile::copy(replaced, other));
    ASSERT_TRUE(QFile::remove(replaced));
    ASSERT_TRUE(QFile::rename(other, replaced)); // the same dates, another file

    r = Batch(Args({"undo", "--accept-risk"}) << run);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ok\t" + QFile::encodeName(kept))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("left alone\t" + QFile::encodeName(edited) +
                               "\tLeft alone: the file's dates changed since the run."))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("left alone\t" + QFile::encodeName(replaced) +
                               "\tLeft alone: another file has this name since the run"))
        << r.out.toStdString();
    EXPECT_EQ(ReadDateCopies(kept), before);
    EXPECT_EQ(ReadCaptureDate(edited), QByteArray("2020:01:01 00:00:00"));
    EXPECT_EQ(ReadCaptureDate(replaced), QByteArray("2014:07:04 11:00:00"));

    // The undo is a run of its own: taking it back shifts the kept photo again.
    const QStringList runs = Runs();
    ASSERT_EQ(runs.size(), 2);
    r = Batch(Args({"undo", "--accept-risk"}) << runs.last());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(ReadDateCopies(kept), shifted);

    // Unknown runs and a missing confirmation are refusals.
    EXPECT_EQ(Batch(Args({"undo", "--accept-risk", "19990101"})).exitCode, 2);
    EXPECT_EQ(Batch(Args({"undo"})).exitCode, 2);
}

// A run killed in the middle keeps its journal: its undo puts back every file it wrote,
// and leaves the others as they are.
TEST_F(Undo, AKilledRunIsTakenBackForTheFilesItWrote) {
    const QString first = Photo(QStringLiteral("p000.jpg"));
    const QByteArray bytes = testsupport::ReadFile(first);
    const QByteArray before = ReadDateCopies(first);
    QStringList photos{first};
    for (int i = 1; i < 200; ++i) {
        photos << dir.File(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(testsupport::WriteFile(photos.last(), bytes));
    }
    testsupport::StartedProgram p(TslProgram(
        Args({"--batch", "adjust", "--add", "1h", "--accept-risk", "--jobs", "1"}) << photos));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadFile(photos[20]) != bytes; }));
    p.Signal(SIGKILL);
    ASSERT_TRUE(p.Finish().finished);
    int written = 0;
    for (const QString& photo : photos)
        written += ReadDateCopies(photo) != before;
    ASSERT_LT(written, photos.size()) << "the run ended before the kill";
    // The run counts as written only the photos whose write it recorded as done: each of
    // those is changed; a photo begun when the kill came may or may not be.
    const QList<QByteArray> line = Batch(Args({"runs"})).out.trimmed().split('\t');
    ASSERT_EQ(line.size(), 5) << line.join('\t').toStdString();
    ASSERT_TRUE(line[3].endsWith(" written") && line[4].endsWith(" begun, not finished"))
        << line.join('\t').toStdString();
    const int done = line[3].split(' ').value(0).toInt();
    const int begun = line[4].split(' ').value(0).toInt();
    EXPECT_LE(done, written);
    EXPECT_LE(written, done + begun);

    const Result r = Batch(Args({"undo", "--accept-risk"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    for (const QString& photo : photos)
        EXPECT_EQ(ReadDateCopies(photo), before) << photo.toStdString();
}

// The times a file system keeps of a file, as they are stored: modified and accessed to the
// nanosecond and, on NTFS, ntfs-3g's creation time (100 ns units).
QByteArray StoredTimes(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    QByteArray out = QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
                     QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec)) + ' ' +
                     QByteArray::number(static_cast<qlonglong>(st.st_atim.tv_sec)) + '.' +
                     QByteArray::number(static_cast<qlonglong>(st.st_atim.tv_nsec));
    char created[8];
    if (getxattr(QFile::encodeName(path).constData(), "system.ntfs_crtime", created,
                 sizeof created) == sizeof created)
        out += ' ' + QByteArray(created, sizeof created).toHex();
    return out;
}

// copy-to-created, then undo: the creation, modified and accessed times are again what they
// were, to the last stored digit, on NTFS (through ntfs-3g) and on ext4.
TEST_F(Undo, FileTimesAreTakenBackAsTheyWereStored) {
    testsupport::NtfsMount ntfs;
    testsupport::Ext4Mount ext4;
    struct Place {
        const char* name;
        bool available;
        QString folder;
        QString reason;
    };
    const Place places[] = {{"ntfs", ntfs.Available(), ntfs.Path(), ntfs.Reason()},
                            {"ext4", ext4.Available(), ext4.Path(), ext4.Reason()}};
    int tried = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        if (!place.available) {
            std::cerr << place.name << " skipped: " << place.reason.toStdString() << '\n';
            continue;
        }
        ++tried;
        const QString photo = place.folder + QStringLiteral("/a.jpg");
        ASSERT_TRUE(
            QFile::copy(Photo(QStringLiteral("t-%1.jpg").arg(QLatin1String(place.name))), photo));
        // Odd fractions of a second, as files copied from cameras and phones have them.
        timespec times[2] = {{1262304000, 123456789}, {1262304600, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0);
        const QByteArray before = StoredTimes(photo);
        Result r = Batch(Args({"copy-to-created", "--modified", "--accessed"}) << photo);
        ASSERT_LE(r.exitCode, 1) << r.err.toStdString() << r.out.toStdString(); // ext4: partly done
        ASSERT_NE(StoredTimes(photo), before);
        r = Batch(Args({"undo", "--accept-risk"}));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
        EXPECT_EQ(StoredTimes(photo), before);
    }
    if (!tried)
        GTEST_SKIP() << "neither NTFS nor ext4 could be mounted here";
}

// --keep-modified keeps each file's modified date, to the nanosecond, for set and adjust;
// copy-file-date keeps the modified date it
// copies, so a second run writes the same date. Without it the date is the moment of
// writing, and undo gives the modified and accessed dates back as they were before the run.
TEST_F(Undo, ModifiedDatesAreKeptByChoiceAndGivenBackByUndo) {
    const QStringList photos = {Photo(QStringLiteral("a.jpg")), Photo(QStringLiteral("b.jpg"))};
    // Odd fractions, and an access time before the modified time: reading moves it.
    const timespec before[2] = {{1262304000, 123456789}, {1262304600, 987654321}};
    const auto setBefore = [&] {
        for (const QString& photo : photos)
            ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), before, 0), 0);
    };
    const auto times = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        return std::pair(std::pair(st.st_atim.tv_sec, st.st_atim.tv_nsec),
                         std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    };
    const auto asBefore = std::pair(std::pair(before[0].tv_sec, before[0].tv_nsec),
                                    std::pair(before[1].tv_sec, before[1].tv_nsec));
    // Two files shifted in one request, one file written alone.
    const std::pair<QStringList, int> kept[] = {
        {Args({"adjust", "--add", "1h", "--keep-modified"}), 2},
        {Args({"set", "--time", "21:05", "--keep-modified"}), 1},
        {Args({"copy-file-date", "--use", "modified"}), 1},
    };
    for (const auto& [action, files] : kept) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        setBefore();
        const Result r = Batch(action + Args({"--accept-risk"}) + photos.mid(0, files));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
        for (const QString& photo : photos.mid(0, files))
            EXPECT_EQ(times(photo).second, asBefore.second);
    }
    // The date copied is the modified date still: a second run writes the same.
    const QByteArray copied = ReadDateCopies(photos[0]);
    ASSERT_EQ(
        Batch(Args({"copy-file-date", "--use", "modified", "--accept-risk"}) << photos[0]).exitCode,
        0);
    EXPECT_EQ(ReadDateCopies(photos[0]), copied);

    setBefore();
    Result r = Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) + photos);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_NE(times(photos[0]).second, asBefore.second);
    r = Batch(Args({"undo", "--accept-risk"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    // Looked at before the dates are read, which moves the access time.
    for (const QString& photo : photos)
        EXPECT_EQ(times(photo), asBefore) << photo.toStdString();
}

// The journals lie in a folder only the user can enter, each readable by the user alone.
TEST_F(Undo, JournalsAreTheUsersAlone) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << photo).exitCode, 0);
    const QString folder = state.Path() + QStringLiteral("/tessel/journal");
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QStringList journals = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    ASSERT_EQ(lstat(QFile::encodeName(folder + QLatin1Char('/') + journals[0]).constData(), &st),
              0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A preview writes nothing and keeps no journal.
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--dry-run"}) << photo).exitCode, 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

// Sidecars of both namings move with their photo in the same run and come back with its undo;
// a shared NAME.xmp belongs to the RAW file of a RAW+JPEG pair, and to nobody when no file
// of the name is the one it could be; a sidecar with no date, or one that is a link, is left.
TEST_F(Undo, SidecarsMoveWithTheirPhotoAndComeBackWithIt) {
    const auto sidecar = [this](const QString& name) {
        const QString path = dir.File(name);
        EXPECT_TRUE(SetTags(path, {QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 "
                                                  "10:00:00+02:00"),
                                   QStringLiteral("-XMP-photoshop:DateCreated=2014:07:04 "
                                                  "10:00:00.25+02:00")}));
        return path;
    };
    const QString own = Photo(QStringLiteral("own.jpg"));
    const QString ownSidecar = sidecar(QStringLiteral("own.jpg.xmp"));
    // A RAW file (a TIFF under a RAW name) and the camera's JPEG beside it.
    const QString raw = dir.File(QStringLiteral("pair.dng"));
    ASSERT_EQ(testsupport::Run({QStringLiteral("ffmpeg"), QStringLiteral("-loglevel"),
                                QStringLiteral("error"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"),
                                QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2"),
                                QStringLiteral("-c:v"), QStringLiteral("tiff"), raw}),
              0);
    ASSERT_TRUE(SetTags(raw, {QStringLiteral("-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00")}));
    const QString pairJpeg = Photo(QStringLiteral("pair.jpg"));
    const QString pairSidecar = sidecar(QStringLiteral("pair.XMP"));
    // Two files of the name, neither a RAW file: the sidecar is neither's.
    const QString jpeg = Photo(QStringLiteral("two.jpg"));
    ASSERT_TRUE(QFile::copy(jpeg, dir.File(QStringLiteral("two.jpeg"))));
    const QString nobodys = sidecar(QStringLiteral("two.xmp"));
    // No date to move; and a link, which is never a sidecar.
    const QString lone = Photo(QStringLiteral("lone.jpg"));
    const QString dateless = dir.File(QStringLiteral("lone.xmp"));
    ASSERT_TRUE(SetTags(dateless, {QStringLiteral("-XMP-dc:Title=lone")}));
    const QString linked = Photo(QStringLiteral("linked.jpg"));
    const QString elsewhere = sidecar(QStringLiteral("elsewhere.xmp"));
    ASSERT_EQ(symlink("elsewhere.xmp", QFile::encodeName(dir.File("linked.jpg.xmp")).constData()),
              0);

    const QStringList sidecars{ownSidecar, pairSidecar, nobodys, dateless, elsewhere};
    std::map<QString, QByteArray> before;
    for (const QString& path : sidecars)
        before[path] = ReadDateCopies(path);

    Result r = Batch(Args({"adjust", "--add", "1h", "--accept-risk"})
                     << own << raw << pairJpeg << jpeg << lone << linked);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    for (const QString& path : {ownSidecar, pairSidecar}) {
        const QByteArray now = ReadDateCopies(path);
        EXPECT_TRUE(now.contains("[XMP-exif] DateTimeOriginal: 2014:07:04 11:00:00+02:00"))
            << path.toStdString() << now.toStdString();
        EXPECT_TRUE(now.contains("[XMP-photoshop] DateCreated: 2014:07:04 11:00:00.25+02:00"))
            << path.toStdString() << now.toStdString();
    }
    EXPECT_TRUE(r.out.contains("and its sidecar own.jpg.xmp")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("and its sidecar pair.XMP")) << r.out.toStdString();
    for (const QString& path : {nobodys, dateless, elsewhere})
        EXPECT_EQ(ReadDateCopies(path), before[path]) << path.toStdString();
    EXPECT_EQ(r.out.count("sidecar"), 2) << r.out.toStdString();

    r = Batch(Args({"undo", "--accept-risk"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    for (const QString& path : sidecars)
        EXPECT_EQ(ReadDateCopies(path), before[path]) << path.toStdString();
}

// A movie made without dates (ffmpeg without creation_time: its QuickTime dates hold zero)
// gets a date set, and the undo gives it back no date at all: every date ExifTool shows is
// again what it was.
TEST_F(Undo, AMovieWithoutDatesGetsNoDateBack) {
    const QString movie = dir.File(QStringLiteral("nodate.mp4"));
    QString reason;
    if (!MakeVideo(movie, QString(), false, reason))
        GTEST_SKIP() << reason.toStdString();
    const auto allDates = [&] {
        QByteArray out;
        EXPECT_EQ(
            testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-a"),
                                      QStringLiteral("-G1"), QStringLiteral("-time:all"), movie},
                                     &out),
            0);
        QByteArrayList lines = out.split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith("[System]"); });
        return lines.join('\n');
    };
    const QByteArray before = allDates();
    ASSERT_TRUE(before.contains("[QuickTime]     Create Date                     : "
                                "0000:00:00 00:00:00"))
        << before.toStdString();
    Result r = Batch(Args({"set", "--datetime", "2015-01-02T08:30", "--accept-risk"}) << movie);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    ASSERT_NE(allDates(), before);
    r = Batch(Args({"undo", "--accept-risk"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(allDates(), before);
}

// A journal of the state folder, in the form a run writes it, dated daysAgo back.
QString PlantJournal(const QString& folder, int daysAgo, int number, const QByteArray& body) {
    const QString id = QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(
                           QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")) +
                       QStringLiteral("-%1").arg(number, 6, 16, QLatin1Char('0'));
    EXPECT_TRUE(
        testsupport::WriteFile(folder + QLatin1Char('/') + id + QStringLiteral(".jsonl"), body));
    return id;
}

// Runs that change nothing (over a text file named .jpg) keep no journal, and journals of
// such runs that killed runs left behind neither count towards the 200 runs kept nor push
// out a run that changed a photo: of 201 of them, newer than a run of 60 days ago that
// changed a photo, none is left and that run is. A run of the last 30 days is always kept.
TEST_F(Undo, RunsThatChangedNothingNeitherStayNorPushOutARealRun) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << photo).exitCode, 0);
    const QStringList real = Runs();
    ASSERT_EQ(real.size(), 1);
    const QString text = dir.File(QStringLiteral("notes.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(text, "no photo\n"));
    const QList<QStringList> nothing = {
        Args({"set", "--datetime", "2015-01-02T08:30", "--accept-risk"}),
        Args({"adjust", "--add", "1h", "--accept-risk"}),
        Args({"copy-to-created", "--modified"}),
    };
    for (const QStringList& action : nothing) {
        SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString());
        const Result r = Batch(action + QStringList{text});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString() << r.out.toStdString();
        EXPECT_FALSE(r.err.contains("takes it back")) << r.err.toStdString();
    }
    EXPECT_EQ(Runs(), real);

    // The real run as if it ran 60 days ago, and 201 newer runs that changed nothing, as a
    // kill leaves them: cut off before the first write, or after writes that ended untouched.
    const QString folder = state.Path() + QStringLiteral("/tessel/journal");
    const QString journal = folder + QLatin1Char('/') + real[0] + QStringLiteral(".jsonl");
    const QByteArray kept = testsupport::ReadFile(journal);
    ASSERT_TRUE(QFile::remove(journal));
    const QByteArray head = kept.left(kept.indexOf('\n') + 1);
    const QString old = PlantJournal(folder, 60, 0, kept);
    const QByteArray path = QFile::encodeName(text).toHex();
    const QByteArray untouched =
        head + R"({"kind":"before","path":")" + path + R"(","device":"1","inode":"2"})" + '\n' +
        R"({"kind":"unchanged","path":")" + path + R"(","device":"1","inode":"2"})" + '\n';
    for (int i = 1; i <= 201; ++i)
        PlantJournal(folder, 40 - i % 5, i, i % 2 ? head : untouched);

    // The next run prunes.
    const QString other = Photo(QStringLiteral("b.jpg"));
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << other).exitCode, 0);
    const QStringList runs = Runs();
    ASSERT_EQ(runs.size(), 2) << runs.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(runs[0], old);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

// `undo` with the beginning of an id that several runs share (such as the year) is refused and
// lists them; a beginning only one run has takes that run back.
TEST_F(Undo, AnAmbiguousRunIsRefusedWithTheCandidates) {
    const QString first = Photo(QStringLiteral("a.jpg"));
    const QString second = Photo(QStringLiteral("b.jpg"));
    const QByteArray before = ReadDateCopies(first);
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << first).exitCode, 0);
    ASSERT_EQ(Batch(Args({"adjust", "--add", "2h", "--accept-risk"}) << second).exitCode, 0);
    const QStringList runs = Runs();
    ASSERT_EQ(runs.size(), 2);
    qsizetype common = 0;
    while (common < runs[0].size() && runs[0][common] == runs[1][common])
        ++common;
    const QByteArray shifted = ReadDateCopies(first);
    const QByteArray secondShifted = ReadDateCopies(second);

    for (const QString& prefix : {runs[0].left(4), runs[0].left(common)}) {
        SCOPED_TRACE(prefix.toStdString());
        const Result r = Batch(Args({"undo", "--accept-risk"}) << prefix);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("ambiguous")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(runs[0].toUtf8()) && r.err.contains(runs[1].toUtf8()))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(ReadDateCopies(first), shifted);
        EXPECT_EQ(ReadDateCopies(second), secondShifted);
    }
    const Result r = Batch(Args({"undo", "--accept-risk"}) << runs[0].left(common + 1));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadDateCopies(first), before);
    EXPECT_EQ(ReadDateCopies(second), secondShifted);
}

// A full state folder (a tiny tmpfs) refuses the run before any photo is written and leaves
// no journal, not even an empty one; `runs` shows no blank run for an empty journal that an
// older version left.
TEST_F(Undo, AFullStateFolderLeavesNoJournal) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString bounded = state.Path();
    ASSERT_EQ(mount("tmpfs", QFile::encodeName(bounded).constData(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(bounded)};
    const QString photo = Photo(QStringLiteral("a.jpg"));
    const QByteArray bytes = testsupport::ReadFile(photo);
    const QString folder = bounded + QStringLiteral("/tessel/journal");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(QFile::encodeName(bounded + QStringLiteral("/tessel")).constData(), 0700), 0);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    PlantJournal(folder, 1, 1, QByteArray()); // empty
    {
        QFile filler(bounded + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    const Result r = Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << photo);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    EXPECT_EQ(testsupport::ReadFile(photo), bytes);
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), 1) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(Batch(Args({"runs"})).out, QByteArray());
}

// `runs` counts as written only the files whose write was recorded as done: a text file named
// .jpg, which ExifTool refuses before anything is written, is neither written nor begun.
TEST_F(Undo, RunsCountOnlyTheFilesWritten) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    const QString text = dir.File(QStringLiteral("notes.jpg"));
    ASSERT_TRUE(testsupport::WriteFile(text, "no photo\n"));
    ASSERT_EQ(
        Batch(Args({"set", "--datetime", "2015-01-02T08:30", "--accept-risk"}) << photo << text)
            .exitCode,
        1);
    const QByteArray out = Batch(Args({"runs"})).out;
    EXPECT_TRUE(out.endsWith("\t1 written\t0 begun, not finished\n")) << out.toStdString();
}

// A state folder that is a link leads where Tessel does not own what it finds: journals are
// neither kept nor read there, as new versions are not, and nothing there is changed (its
// rights stay). The run writes nothing and says why.
TEST_F(Undo, ALinkedStateFolderIsRefusedForJournals) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    ASSERT_EQ(Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << photo).exitCode, 0);
    ASSERT_EQ(Runs().size(), 1);
    // The state folder with its journal moved elsewhere, open to others, and linked back.
    const QString linked = state.Path() + QStringLiteral("/tessel");
    const QString elsewhere = dir.File(QStringLiteral("elsewhere"));
    ASSERT_EQ(
        rename(QFile::encodeName(linked).constData(), QFile::encodeName(elsewhere).constData()), 0);
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    const QStringList folders = {elsewhere, elsewhere + QStringLiteral("/journal")};
    for (const QString& folder : folders)
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QStringList journals = QDir(folders[1]).entryList(QDir::Files);
    const QByteArray before = testsupport::ReadFile(photo);

    const Result r = Batch(Args({"adjust", "--add", "1h", "--accept-risk"}) << photo);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("The folder of the run's journals can't be used"))
        << r.err.toStdString();
    EXPECT_EQ(testsupport::ReadFile(photo), before);
    EXPECT_TRUE(Runs().isEmpty()) << "a journal was read through the link";
    for (const QString& folder : folders) {
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder.toStdString();
    }
    EXPECT_EQ(QDir(folders[1]).entryList(QDir::Files), journals);
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("journal"), QStringLiteral("work")}));
}

} // namespace
