// What a start of Tessel does with a write that a kill cut off: it finishes the write only
// while the photo holds what the write itself left there (its old bytes, its new version, or
// pages of both), and only in a run that may write. A photo that anyone changed since keeps
// that change, and the new version is set aside for the user. The kills fall at exact
// instants (TSL_TEST_KILL_AFTER_BYTES), so every case is met on every run.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;

QByteArray Hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A kill that cuts the copy of the new version into the photo off after this many bytes (whole
// pages, as a kill falls between the pages of a write).
constexpr int MidCopy = 375 * 4096;
constexpr int BeforeCopy = 0;

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(testsupport::BinDir() + QStringLiteral("/tsl")));
        QDir().mkpath(m_dir.File(QStringLiteral("tmp")));
        QDir().mkpath(m_dir.File(QStringLiteral("empty")));
        // A photo without a capture date: setting one makes the metadata longer, so every page
        // after it changes, and a kill in the middle of the copy leaves pages of both versions.
        m_original = m_dir.File(QStringLiteral("original.jpg"));
        ASSERT_TRUE(MakeNoiseJpeg(m_original, 3));
        ASSERT_TRUE(SetTags(m_original, {QStringLiteral("-DateTimeOriginal=")}));
        m_before = Hash(m_original);
        // The complete new version: the same write of a copy, to its end.
        const QString reference = m_dir.File(QStringLiteral("reference.jpg"));
        ASSERT_TRUE(QFile::copy(m_original, reference));
        ASSERT_EQ(Run(Tsl(Set({reference}))).exitCode, 0);
        m_after = Hash(reference);
        ASSERT_NE(m_after, m_before);
    }

    testsupport::Program Tsl(const QStringList& arguments) const {
        testsupport::Program tsl(testsupport::BinDir() + QStringLiteral("/tsl"), arguments);
        const QByteArray tmp = QFile::encodeName(m_dir.File(QStringLiteral("tmp")));
        tsl.setEnv = {"TMPDIR=" + tmp, "XDG_STATE_HOME=" + QFile::encodeName(State())};
        return tsl;
    }
    testsupport::ProgramResult Run(const testsupport::Program& program) const {
        testsupport::ProgramResult result =
            testsupport::RunProgram(program, std::chrono::minutes(5));
        EXPECT_TRUE(result.finished);
        return result;
    }
    static QStringList Shift(const QStringList& files, const QStringList& extra = {}) {
        return QStringList{QStringLiteral("--batch"), QStringLiteral("adjust"),
                           QStringLiteral("--add"), QStringLiteral("1h")} +
               extra + QStringList{QStringLiteral("--jobs"), QStringLiteral("1")} +
               QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--")} + files;
    }
    static QStringList Set(const QStringList& files) {
        return QStringList{QStringLiteral("--batch"),       QStringLiteral("set"),
                           QStringLiteral("--date"),        QStringLiteral("2015-01-02"),
                           QStringLiteral("--time"),        QStringLiteral("08:30"),
                           QStringLiteral("--accept-risk"), QStringLiteral("--")} +
               files;
    }
    // The write of files (a set, or the arguments given), killed at the instant given.
    void KilledWrite(const QStringList& files, int killAfterBytes,
                     std::optional<QStringList> arguments = std::nullopt) const {
        testsupport::Program tsl = Tsl(arguments ? *arguments : Set(files));
        tsl.setEnv.push_back("TSL_TEST_KILL_AFTER_BYTES=" + QByteArray::number(killAfterBytes));
        const testsupport::ProgramResult run = Run(tsl);
        ASSERT_EQ(run.signal, SIGKILL) << run.err.toStdString();
    }
    // A start that may write, over a folder with nothing in it: what it says.
    QByteArray WritingStart() const {
        const testsupport::ProgramResult run =
            Run(Tsl(Shift({m_dir.File(QStringLiteral("empty"))})));
        return run.err;
    }
    QString State() const { return m_dir.File(QStringLiteral("state")); }
    QString Photo(const QString& name = QStringLiteral("photo.jpg")) const {
        const QString path = m_dir.File(name);
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(m_original, path));
        }
        return path;
    }
    QStringList Kept() const {
        return QDir(State() + QStringLiteral("/tessel/kept")).entryList(QDir::Files);
    }
    bool WorkFolderEmpty() const {
        return QDir(State() + QStringLiteral("/tessel/work"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    testsupport::TempDir m_dir;
    QString m_original;
    QByteArray m_before;
    QByteArray m_after;
};

// A preview, a refused command and listing the runs write nothing, recovery included, and
// say that the write waits; the next run that may write finishes it.
TEST_F(RecoveryTest, OnlyARunThatMayWriteFinishesAnInterruptedWrite) {
    const QString photo = Photo();
    KilledWrite({photo}, MidCopy);
    const QByteArray atKill = Hash(photo);
    ASSERT_NE(atKill, m_before);
    ASSERT_NE(atKill, m_after);
    const QString other = m_dir.File(QStringLiteral("empty"));
    const struct {
        const char* name;
        QStringList arguments;
        bool saysItWaits;
    } starts[] = {
        {"dry run",
         {QStringLiteral("--batch"), QStringLiteral("adjust"), QStringLiteral("--add"),
          QStringLiteral("1h"), QStringLiteral("--dry-run"), other},
         true},
        {"refused: no --accept-risk",
         {QStringLiteral("--batch"), QStringLiteral("adjust"), QStringLiteral("--add"),
          QStringLiteral("1h"), other},
         true},
        {"undo refused: no --accept-risk",
         {QStringLiteral("--batch"), QStringLiteral("undo")},
         true},
        {"runs", {QStringLiteral("--batch"), QStringLiteral("runs")}, false},
        {"usage error", {QStringLiteral("--batch"), QStringLiteral("adjust"), other}, false},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        const testsupport::ProgramResult run = Run(Tsl(start.arguments));
        EXPECT_EQ(Hash(photo), atKill);
        if (start.saysItWaits) {
            EXPECT_TRUE(run.err.contains("1 write interrupted by an earlier run waits"))
                << run.err.toStdString();
        }
    }
    const QByteArray said = WritingStart();
    EXPECT_TRUE(said.contains("finished writing")) << said.toStdString();
    EXPECT_EQ(Hash(photo), m_after);
    EXPECT_TRUE(WorkFolderEmpty());
    EXPECT_TRUE(Kept().isEmpty());
}

// What the user did to the photo after the kill, and what the next start must make of it.
TEST_F(RecoveryTest, WhatTheUserDidSinceIsKept) {
    const QString exiftool = QStringLiteral("/usr/bin/exiftool");
    const struct {
        const char* name;
        int killAfter;
        // What the user does; empty: nothing.
        QStringList command;
        bool finished; // else left as the user made it, its new version set aside
        const char* said;
    } cases[] = {
        {"nothing, killed before the copy", BeforeCopy, {}, true, "finished writing"},
        {"nothing, killed mid-copy", MidCopy, {}, true, "finished writing"},
        {"a keyword and a date set by exiftool",
         MidCopy,
         {exiftool, QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
          QStringLiteral("-IPTC:Keywords=trip"),
          QStringLiteral("-DateTimeOriginal=2001:02:03 04:05:06")},
         false,
         "was changed since"},
        {"the original put back with cp (same inode), killed before the copy",
         BeforeCopy,
         {QStringLiteral("cp")},
         false,
         "was written again since"},
        {"the original put back with cp (same inode), killed mid-copy",
         MidCopy,
         {QStringLiteral("cp")},
         false,
         "was written again since"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = Photo(QStringLiteral("case%1.jpg").arg(++n));
        KilledWrite({photo}, c.killAfter);
        struct stat before {};
        ASSERT_EQ(stat(QFile::encodeName(photo).constData(), &before), 0);
        if (!c.command.isEmpty()) {
            QStringList command = c.command;
            if (command.front() == QStringLiteral("cp"))
                command << m_original;
            command << photo;
            ASSERT_EQ(testsupport::Run(command), 0);
        }
        const QByteArray userMade = Hash(photo);
        const QStringList keptBefore = Kept();
        const QByteArray said = WritingStart();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        if (c.finished) {
            EXPECT_EQ(Hash(photo), m_after);
            EXPECT_EQ(Kept(), keptBefore);
        } else {
            EXPECT_EQ(Hash(photo), userMade);
            // The new version is kept whole, under the photo's name, and the text says where.
            const QString kept =
                State() + QStringLiteral("/tessel/kept/") + QFileInfo(photo).fileName();
            EXPECT_EQ(Hash(kept), m_after);
            EXPECT_TRUE(said.contains(QFile::encodeName(kept))) << said.toStdString();
        }
        EXPECT_TRUE(WorkFolderEmpty());
        // Settled once: the next start neither writes nor says anything about it.
        const QByteArray settled = Hash(photo);
        EXPECT_FALSE(WritingStart().contains("interrupted"));
        EXPECT_EQ(Hash(photo), settled);
    }
}

// Photos written under one record retire one by one: a deleted photo does not keep the record,
// and its other photos are not written again at later starts.
TEST_F(RecoveryTest, EachPhotoOfARecordRetiresOnItsOwn) {
    // Shifted together, in one request of several photos, under one record (their IPTC
    // keywords make ExifTool write them, rather than the write in place).
    const QString gone = Photo(QStringLiteral("a.jpg"));
    const QString kept = Photo(QStringLiteral("b.jpg"));
    const QString reference = Photo(QStringLiteral("reference-b.jpg"));
    for (const QString& photo : {gone, kept, reference})
        ASSERT_TRUE(SetTags(photo, {QStringLiteral("-DateTimeOriginal=2014:07:04 10:00:00"),
                                    QStringLiteral("-IPTC:Keywords=trip")}));
    ASSERT_EQ(Run(Tsl(Shift({reference}))).exitCode, 0);
    KilledWrite({gone, kept}, BeforeCopy, Shift({gone, kept}));
    ASSERT_TRUE(QFile::remove(gone));
    const QByteArray said = WritingStart();
    EXPECT_TRUE(said.contains("the file is gone")) << said.toStdString();
    EXPECT_EQ(Hash(kept), Hash(reference));
    EXPECT_TRUE(WorkFolderEmpty());
    EXPECT_TRUE(Kept().isEmpty());
    // An edit after the recovery survives every later start.
    ASSERT_TRUE(SetCaptureDate(kept, "2003:03:03 03:03:03"));
    const QByteArray edited = Hash(kept);
    WritingStart();
    WritingStart();
    EXPECT_EQ(Hash(kept), edited);
}

// Runs a shell command line as root; its exit status.
int Shell(const QString& line, QByteArray* output = nullptr) {
    return testsupport::Run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), line}, output);
}

// A drive re-attached after a kill mid-copy comes back under another device number: the
// photo is still recognised by its contents, and its write is finished.
TEST_F(RecoveryTest, ReattachedDriveUnderAnotherDevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "attaching an image needs root";
    const QString image = m_dir.File(QStringLiteral("drive.img"));
    const QString spare = m_dir.File(QStringLiteral("spare.img"));
    const QString mount = m_dir.File(QStringLiteral("drive"));
    QDir().mkpath(mount);
    QByteArray out;
    if (Shell(QStringLiteral("truncate -s 24M '%1' && truncate -s 1M '%2' && "
                             "/usr/sbin/mkfs.ext4 -q -F '%1' && mount -o loop '%1' '%3'")
                  .arg(image, spare, mount),
              &out) != 0)
        GTEST_SKIP() << "no loop-mounted image here: " << out.toStdString();
    const QString photo = mount + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(QFile::copy(m_original, photo));
    struct stat first {};
    ASSERT_EQ(stat(QFile::encodeName(photo).constData(), &first), 0);
    KilledWrite({photo}, MidCopy);
    const QByteArray atKill = Hash(photo);
    // Detached, a loop device taken meanwhile, attached again: another device number.
    ASSERT_EQ(Shell(QStringLiteral("umount '%1' && losetup -f '%2' && mount -o loop '%3' '%1'")
                        .arg(mount, spare, image)),
              0);
    struct stat second {};
    ASSERT_EQ(stat(QFile::encodeName(photo).constData(), &second), 0);
    const QByteArray said = WritingStart();
    const QByteArray now = Hash(photo);
    Shell(QStringLiteral("umount '%1'; losetup -j '%2' -O NAME -n | xargs -r -n1 losetup -d")
              .arg(mount, spare));
    EXPECT_NE(first.st_dev, second.st_dev);
    ASSERT_NE(atKill, m_after);
    EXPECT_TRUE(said.contains("finished writing")) << said.toStdString();
    EXPECT_EQ(now, m_after);
}

// FAT through FUSE refuses to cut a file at its own size: a new version of the same size goes
// in without that, the row says it was written, and nothing is left to be done again later.
TEST_F(RecoveryTest, SameSizeVersionOnFatThroughFuse) {
    const QString image = m_dir.File(QStringLiteral("card.img"));
    const QString mount = m_dir.File(QStringLiteral("card"));
    QDir().mkpath(mount);
    QByteArray out;
    if (Shell(QStringLiteral("/usr/sbin/mkfs.vfat -C '%1' 16000 >/dev/null && "
                             "fusefat -o rw+ '%1' '%2' >/dev/null")
                  .arg(image, mount),
              &out) != 0)
        GTEST_SKIP() << "no FAT through FUSE here: " << out.toStdString();
    const QString dated = Photo(QStringLiteral("dated.jpg"));
    ASSERT_TRUE(SetCaptureDate(dated, "2014:07:04 10:00:00"));
    const QString photo = mount + QStringLiteral("/PHOTO.JPG");
    const bool copied = QFile::copy(dated, photo);
    const testsupport::ProgramResult run =
        copied ? Run(Tsl(Shift({photo}))) : testsupport::ProgramResult{};
    const QByteArray date = ReadCaptureDate(photo);
    const bool workEmpty = WorkFolderEmpty();
    WritingStart();
    const QByteArray dateLater = ReadCaptureDate(photo);
    Shell(QStringLiteral("fusermount -u '%1' || umount '%1'").arg(mount));
    ASSERT_TRUE(copied);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("failed")) << run.out.toStdString();
    EXPECT_EQ(date, "2014:07:04 11:00:00");
    EXPECT_TRUE(workEmpty);
    EXPECT_EQ(dateLater, "2014:07:04 11:00:00");
}

// Root shifts a photo in another user's folder while that user swaps the photo's name with a
// link to a file only root may read, as fast as they can. The file written is always the file
// opened and checked: the root-only file never changes.
TEST_F(RecoveryTest, RootIsNeverSteeredOntoAnotherFileByASwappedName) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the swapping user as nobody";
    const QString folder = m_dir.File(QStringLiteral("theirs"));
    QDir().mkpath(folder);
    const QString secret = m_dir.File(QStringLiteral("secret.jpg"));
    ASSERT_TRUE(MakeJpeg(secret) && SetCaptureDate(secret, "2010:10:10 10:10:10"));
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QByteArray secretBefore = Hash(secret);
    const QString photo = folder + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(MakeJpeg(photo) && SetCaptureDate(photo, "2014:07:04 10:00:00"));
    const QString link = folder + QStringLiteral("/link.jpg");
    ASSERT_EQ(Shell(QStringLiteral("chmod 755 '%1' && ln -s '%2' '%3' && chown -hR nobody '%4'")
                        .arg(m_dir.File(QString()), secret, link, folder)),
              0);
    // The other user: swaps the two names with renameat2(RENAME_EXCHANGE) until told to stop.
    const QString stop = folder + QStringLiteral("/stop");
    const QString swapper = QStringLiteral("import ctypes, os\n"
                                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                                           "a, b = b'%1/photo.jpg', b'%1/link.jpg'\n"
                                           "while not os.path.exists('%2'):\n"
                                           "    libc.renameat2(-100, a, -100, b, 2)\n")
                                .arg(folder, stop);
    testsupport::StartedProgram swapping(
        testsupport::Program(QStringLiteral("setpriv"),
                             {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                              QStringLiteral("-c"), swapper}));
    ASSERT_TRUE(swapping.Started());
    int written = 0;
    for (int run = 0; run < 12; ++run) {
        const testsupport::ProgramResult shifted = Run(Tsl(Shift({photo})));
        written += shifted.exitCode == 0;
        ASSERT_EQ(Hash(secret), secretBefore) << "run " << run << ": " << shifted.out.toStdString();
    }
    ASSERT_TRUE(testsupport::WriteFile(stop, {}));
    EXPECT_TRUE(swapping.Finish(std::chrono::seconds(30)).finished);
    EXPECT_EQ(Hash(secret), secretBefore);
    // The link named directly leads root to a file of another owner than the folder's: refused,
    // unless asked.
    ASSERT_EQ(Shell(QStringLiteral("rm -f '%1/stop' '%1/photo.jpg' '%2' && "
                                   "ln -s '%3' '%2' && chown -h nobody '%2'")
                        .arg(folder, link, secret)),
              0);
    const testsupport::ProgramResult refused = Run(Tsl(Shift({link})));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains("belongs to another user than its folder"))
        << refused.out.toStdString();
    EXPECT_EQ(Hash(secret), secretBefore);
    const testsupport::ProgramResult asked =
        Run(Tsl(Shift({link}, {QStringLiteral("--any-owner")})));
    EXPECT_EQ(asked.exitCode, 0) << asked.out.toStdString();
    EXPECT_EQ(ReadCaptureDate(secret), "2010:10:10 11:10:10");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
