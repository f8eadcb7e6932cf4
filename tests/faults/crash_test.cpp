// Kills `tsl --batch` with SIGKILL at instants spread over the whole write of a big photo and
// of a big video, ExifTool's new version and the copy into the file included. After each kill
// and one more start of Tessel, the file must be byte for byte either as it was or its complete
// new version, nothing may be left beside it or in the shared temporary folder, and no ExifTool
// may be left running.
//
// TSL_CRASH_TRIALS sets the kills per file (6 unless set) and TSL_CRASH_VIDEO_MB the size of the
// video (60 unless set); `TSL_CRASH_TRIALS=100 TSL_CRASH_VIDEO_MB=300` is the long run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;
using Clock = std::chrono::steady_clock;

int EnvNumber(const char* name, int fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && number > 0 ? number : fallback;
}

QByteArray Hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A QuickTime movie of raw noise frames made by ffmpeg, of at least megabytes.
bool MakeBigMovie(const QString& path, int megabytes, QString& reason) {
    const int frameBytes = 640 * 480 * 3;
    const int frames = static_cast<int>(megabytes * 1024LL * 1024 / frameBytes) + 1;
    const testsupport::ProgramResult ffmpeg = testsupport::RunProgram(testsupport::Program(
        QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-y"),
                                   QStringLiteral("-f"),
                                   QStringLiteral("rawvideo"),
                                   QStringLiteral("-pix_fmt"),
                                   QStringLiteral("rgb24"),
                                   QStringLiteral("-s"),
                                   QStringLiteral("640x480"),
                                   QStringLiteral("-r"),
                                   QStringLiteral("25"),
                                   QStringLiteral("-i"),
                                   QStringLiteral("/dev/urandom"),
                                   QStringLiteral("-frames:v"),
                                   QString::number(frames),
                                   QStringLiteral("-c:v"),
                                   QStringLiteral("rawvideo"),
                                   QStringLiteral("-metadata"),
                                   QStringLiteral("creation_time=2014-07-04T10:00:00Z"),
                                   path}));
    if (!ffmpeg.started) {
        reason = QStringLiteral("ffmpeg is not installed");
        return false;
    }
    if (!ffmpeg.finished || ffmpeg.exitCode != 0) {
        reason = QString::fromLocal8Bit(ffmpeg.err);
        return false;
    }
    return true;
}

// The processes (other than the test's) whose environment holds marker.
int ProcessesMarked(const QByteArray& marker) {
    int count = 0;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number || pid == getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(marker))
            ++count;
    }
    return count;
}

// A photo of noise of at least megabytes whose dates ExifTool writes: it keeps a copy of its
// capture date in XMP too, which the in-place write leaves to ExifTool, so that the write makes
// a new version and copies it into the file.
bool MakeRewrittenPhoto(const QString& path, int megabytes) {
    return MakeNoiseJpeg(path, megabytes) &&
           SetTags(path, {QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00")});
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(testsupport::BinDir() + QStringLiteral("/tsl")));
        QDir().mkpath(m_dir.File(QStringLiteral("tmp")));
        QDir().mkpath(m_dir.File(QStringLiteral("work")));
        m_marker = "TSL_CRASH_MARK=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    }

    // The tsl of folder with the test's temporary and state folders, and the marker.
    testsupport::Program Tsl(const QStringList& arguments,
                             const QString& folder = testsupport::BinDir()) const {
        testsupport::Program tsl(folder + QStringLiteral("/tsl"), arguments);
        const QByteArray tmp = QFile::encodeName(m_dir.File(QStringLiteral("tmp")));
        tsl.setEnv = {"TMP=" + tmp, "TMPDIR=" + tmp,
                      "XDG_STATE_HOME=" + QFile::encodeName(m_dir.File(QStringLiteral("state"))),
                      m_marker};
        return tsl;
    }

    // Runs tsl to its end; its standard error.
    QByteArray RunToEnd(const QStringList& arguments) const {
        const testsupport::ProgramResult run =
            testsupport::RunProgram(Tsl(arguments), std::chrono::minutes(10));
        EXPECT_TRUE(run.finished);
        return run.err;
    }

    // Kills the write of the files at evenly spread instants; each kill is followed by one more
    // start. The files are written in one run, from a folder of their own.
    void KillAcrossTheWrite(const QStringList& originals, const QStringList& action) {
        const QString folder = m_dir.File(QStringLiteral("work"));
        const auto arguments = [&](const QStringList& extra) {
            return QStringList{QStringLiteral("--batch")} + action + extra +
                   QStringList{QStringLiteral("--no-folders"), QStringLiteral("--"), folder};
        };
        const auto fresh = [&] {
            QStringList files;
            for (const QString& original : originals) {
                const QString file = folder + QLatin1Char('/') + QFileInfo(original).fileName();
                QFile::remove(file);
                EXPECT_TRUE(QFile::copy(original, file));
                files.push_back(file);
            }
            return files;
        };
        QList<QByteArray> before;
        for (const QString& original : originals)
            before.push_back(Hash(original));

        // The complete new versions, and how long the write takes: from the moment the folder
        // of the first new version appears to the end of the run. The kills are spread over
        // that span, counted from the same moment in each trial, whatever the machine's load.
        const QStringList files = fresh();
        testsupport::StartedProgram reference(Tsl(arguments({QStringLiteral("--accept-risk")})));
        ASSERT_TRUE(reference.Started());
        ASSERT_TRUE(AwaitWriteStart());
        const Clock::time_point start = Clock::now();
        // The record may come and go between two looks (the copy of the pages that change
        // takes a few milliseconds): the looks end with the run.
        const Clock::time_point recordEnd = Clock::now() + std::chrono::minutes(5);
        while (!RecordExists() && reference.Running() && Clock::now() < recordEnd) {
        }
        // The copy into the files lasts as long as its record.
        const Clock::time_point copyStart = Clock::now();
        while (RecordExists() && reference.Running() && Clock::now() < recordEnd) {
        }
        const auto copying = Clock::now() - copyStart;
        ASSERT_TRUE(reference.Finish(std::chrono::minutes(10)).finished);
        const auto writing = Clock::now() - start;
        QList<QByteArray> after;
        for (int i = 0; i < files.size(); ++i) {
            after.push_back(Hash(files[i]));
            ASSERT_NE(after[i], before[i]) << "the write changed nothing";
        }

        // Most kills fall at instants spread over the write; the others at instants spread over
        // the copy into the files, counted from the moment its record appears.
        const int timed = EnvNumber("TSL_CRASH_TRIALS", 6);
        const int inCopy = std::max(2, timed / 4);
        const int trials = timed + inCopy;
        int untouched = 0, complete = 0, finishedAtStart = 0;
        for (int trial = 0; trial < trials; ++trial) {
            SCOPED_TRACE(trial);
            fresh();
            testsupport::StartedProgram tsl(Tsl(arguments({QStringLiteral("--accept-risk")})));
            ASSERT_TRUE(tsl.Started());
            if (trial < timed) {
                ASSERT_TRUE(AwaitWriteStart());
                std::this_thread::sleep_for(writing * (trial + 0.5) / timed);
            } else {
                // Looked for without a pause: the copy of a photo takes a few milliseconds.
                const Clock::time_point end = Clock::now() + std::chrono::minutes(5);
                while (!RecordExists() && tsl.Running() && Clock::now() < end) {
                }
                std::this_thread::sleep_for(copying * (trial - timed) / inCopy);
            }
            tsl.Signal(SIGKILL);
            tsl.Finish();

            // The kernel ends ExifTool with its parent.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessesMarked(m_marker) == 0; },
                                               std::chrono::seconds(20)))
                << "an ExifTool was left running";
            QList<QByteArray> atKill;
            for (const QString& file : files)
                atKill.push_back(Hash(file));
            // One more start: a run that may write, over a folder with nothing to change.
            const QByteArray said = RunToEnd({QStringLiteral("--batch"), QStringLiteral("adjust"),
                                              QStringLiteral("--add"), QStringLiteral("1h"),
                                              QStringLiteral("--accept-risk"), QStringLiteral("--"),
                                              m_dir.File(QStringLiteral("tmp"))});
            for (int i = 0; i < files.size(); ++i) {
                const QByteArray now = Hash(files[i]);
                if (now == before[i]) {
                    ++untouched;
                } else if (now == after[i]) {
                    if (atKill[i] == after[i])
                        ++complete;
                    else
                        ++finishedAtStart;
                } else {
                    ADD_FAILURE() << files[i].toStdString()
                                  << " is neither as it was nor its new version";
                }
                if (atKill[i] != now) {
                    EXPECT_TRUE(said.contains("finished writing")) << said.toStdString();
                }
            }
            QStringList names;
            for (const QString& file : files)
                names.push_back(QFileInfo(file).fileName());
            names.sort();
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot,
                                             QDir::Name),
                      names)
                << "something was left beside the files";
            EXPECT_TRUE(QDir(m_dir.File(QStringLiteral("tmp"))).isEmpty());
            EXPECT_TRUE(QDir(m_dir.File(QStringLiteral("state/tessel/work")))
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                            .isEmpty())
                << "the work folder of a killed run was not cleared at the next start";
        }
        std::printf(
            "%s (%lld files): %d kills over a write of %.2f s: %d files left as they were, %d "
            "written before the kill, %d finished at the next start\n",
            qPrintable(QFileInfo(originals.front()).fileName()),
            static_cast<long long>(files.size()), trials,
            std::chrono::duration<double>(writing).count(), untouched, complete, finishedAtStart);
        for (const QString& file : files)
            QFile::remove(file);
    }

    // Waits, without a pause, until the first folder of a new version appears in the work
    // folder; false when none appears within two minutes.
    bool AwaitWriteStart() const {
        const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
        while (Clock::now() < end) {
            QDirIterator it(m_dir.File(QStringLiteral("state/tessel/work")), {QStringLiteral("w*")},
                            QDir::Dirs, QDirIterator::Subdirectories);
            if (it.hasNext())
                return true;
        }
        return false;
    }

    // Whether a record of a copy into a file lies in a work folder.
    bool RecordExists() const {
        QDirIterator it(m_dir.File(QStringLiteral("state")), {QStringLiteral("*.pending")},
                        QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }

    testsupport::TempDir m_dir;
    QByteArray m_marker;
};

TEST_F(CrashTest, KilledWhileWritingABigPhoto) {
    const QString photo = m_dir.File(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(MakeRewrittenPhoto(photo, 40));
    KillAcrossTheWrite({photo},
                       {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h")});
}

TEST_F(CrashTest, KilledWhileWritingABigVideo) {
    const QString movie = m_dir.File(QStringLiteral("movie.mov"));
    QString reason;
    if (!MakeBigMovie(movie, EnvNumber("TSL_CRASH_VIDEO_MB", 60), reason))
        GTEST_SKIP() << "no video: " << reason.toStdString();
    KillAcrossTheWrite({movie}, {QStringLiteral("set"), QStringLiteral("--date"),
                                 QStringLiteral("2015-01-02"), QStringLiteral("--time"),
                                 QStringLiteral("08:30")});
}

// Photos shifted several in one ExifTool request, whose new versions go in under one record.
TEST_F(CrashTest, KilledWhileWritingSeveralPhotosOfOneRequest) {
    QStringList photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back(m_dir.File(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(MakeRewrittenPhoto(photos.back(), 3));
    }
    KillAcrossTheWrite(photos,
                       {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
                        QStringLiteral("--jobs"), QStringLiteral("1")});
}

// The window's start finishes an interrupted write too, and says so.
TEST_F(CrashTest, TheWindowsStartFinishesAnInterruptedWrite) {
    const QString original = m_dir.File(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(MakeRewrittenPhoto(original, 20));
    const QString file = m_dir.File(QStringLiteral("work/photo.jpg"));
    const QStringList write = {QStringLiteral("--batch"),
                               QStringLiteral("adjust"),
                               QStringLiteral("--add"),
                               QStringLiteral("1h"),
                               QStringLiteral("--accept-risk"),
                               QStringLiteral("--"),
                               file};
    ASSERT_TRUE(QFile::copy(original, file));
    RunToEnd(write);
    const QByteArray after = Hash(file);
    ASSERT_NE(after, Hash(original));
    // Killed at an exact instant, once the record of the write is durable and before the copy
    // into the file (a kill from outside may miss a copy of a few milliseconds).
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(original, file));
    testsupport::Program killed = Tsl(write);
    killed.setEnv.push_back("TSL_TEST_KILL_AFTER_BYTES=0");
    const testsupport::ProgramResult run = testsupport::RunProgram(killed, std::chrono::minutes(2));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.signal, SIGKILL) << run.err.toStdString();
    ASSERT_TRUE(RecordExists());
    ASSERT_EQ(Hash(file), Hash(original));
    // The window of the test host, which closes itself once its files are listed.
    testsupport::Program window = Tsl({file}, testsupport::TestHostDir());
    window.setEnv.push_back("QT_QPA_PLATFORM=offscreen");
    window.setEnv.push_back("TSL_TEST_ROWS_FILE=" +
                            QFile::encodeName(m_dir.File(QStringLiteral("rows"))));
    const testsupport::ProgramResult shown =
        testsupport::RunProgram(window, std::chrono::minutes(2));
    ASSERT_TRUE(shown.finished);
    const QByteArray said = shown.err;
    EXPECT_TRUE(said.contains("finished writing")) << said.toStdString();
    EXPECT_EQ(Hash(file), after);
}

// Dates written in place, one write per photo: a kill between two photos (the only place it
// can fall) leaves each photo as it was or with its new dates, nothing to finish at the next
// start, and a journal that takes back exactly the photos written.
TEST_F(CrashTest, KilledBetweenPhotosWrittenInPlace) {
    QStringList originals;
    for (int i = 0; i < 6; ++i) {
        originals.push_back(m_dir.File(QStringLiteral("p%1.jpg").arg(i)));
        ASSERT_TRUE(MakeNoiseJpeg(originals.back(), 1));
    }
    const QString folder = m_dir.File(QStringLiteral("work"));
    QStringList files;
    QList<QByteArray> before;
    for (const QString& original : originals) {
        files.push_back(folder + QLatin1Char('/') + QFileInfo(original).fileName());
        before.push_back(Hash(original));
    }
    const auto fresh = [&] {
        for (int i = 0; i < files.size(); ++i) {
            QFile::remove(files[i]);
            ASSERT_TRUE(QFile::copy(originals[i], files[i]));
        }
    };
    const QStringList shift = {QStringLiteral("--batch"),
                               QStringLiteral("adjust"),
                               QStringLiteral("--add"),
                               QStringLiteral("1h"),
                               QStringLiteral("--jobs"),
                               QStringLiteral("1"),
                               QStringLiteral("--accept-risk"),
                               QStringLiteral("--no-folders"),
                               QStringLiteral("--"),
                               folder};
    fresh();
    RunToEnd(shift);
    QList<QByteArray> after;
    for (const QString& file : files)
        after.push_back(Hash(file));
    // Each photo's change is its capture date: 20 bytes. A budget of k changes and a half
    // lets k photos be written and kills the run before the next.
    for (int written = 0; written <= files.size(); written += 2) {
        SCOPED_TRACE(written);
        fresh();
        QDir(m_dir.File(QStringLiteral("state"))).removeRecursively();
        testsupport::Program killed = Tsl(shift);
        killed.setEnv.push_back("TSL_TEST_KILL_AFTER_BYTES=" +
                                QByteArray::number(written * 20 + 10));
        const testsupport::ProgramResult run =
            testsupport::RunProgram(killed, std::chrono::minutes(2));
        ASSERT_TRUE(run.finished);
        if (written < files.size()) {
            EXPECT_EQ(run.signal, SIGKILL) << run.err.toStdString();
        }
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(Hash(files[i]), i < written ? after[i] : before[i]) << i;
        // Nothing to finish; the undo of the killed run takes back the photos it wrote.
        const QByteArray said = RunToEnd(
            {QStringLiteral("--batch"), QStringLiteral("undo"), QStringLiteral("--accept-risk")});
        EXPECT_FALSE(said.contains("finished writing")) << said.toStdString();
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(Hash(files[i]), before[i]) << i << said.toStdString();
        EXPECT_TRUE(QDir(m_dir.File(QStringLiteral("tmp"))).isEmpty());
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
