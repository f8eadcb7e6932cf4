// copy-to-created on file systems that can't hold every date, with the built program, the real
// exiftool and real file-system images: ext4 with 128-byte inodes (1901-12-13 to 2038-01-19)
// and FAT (1980-01-01 to 2107-12-31, the kernel's vfat where the machine has it, else
// fusefat). A date outside the range is stored as another one without a word from the file
// system; the row must say so, with the range, and leave that time as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

// A small FAT image mounted for the scope of a test: through the kernel's vfat where it can
// be mounted, else through fusefat (FAT in user space, as many machines without the module
// reach SD cards). Available() is false (with a reason) where neither can be.
class FatMount {
public:
    FatMount() {
        const QString image = m_dir.File(QStringLiteral("fat.img"));
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(8 * 1024 * 1024)) {
            m_reason = QStringLiteral("cannot create the image file");
            return;
        }
        f.close();
        QByteArray out;
        if (testsupport::Run({QStringLiteral("/usr/sbin/mkfs.vfat"), image}, &out) != 0) {
            m_reason = QStringLiteral("mkfs.vfat (dosfstools) failed or is missing: ") +
                       QString::fromLocal8Bit(out);
            return;
        }
        QDir().mkpath(Path());
        if (geteuid() == 0 &&
            testsupport::Run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("vfat"),
                              QStringLiteral("-o"), QStringLiteral("loop"), image, Path()},
                             &out) == 0) {
            m_mounted = true;
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            m_reason = QStringLiteral("no vfat in the kernel and no FUSE (/dev/fuse) here");
            return;
        }
        if (testsupport::Run({QStringLiteral("fusefat"), QStringLiteral("-o"),
                              QStringLiteral("rw+"), image, Path()},
                             &out) != 0) {
            m_reason = QStringLiteral("no vfat in the kernel, and fusefat could not mount the "
                                      "image: ") +
                       QString::fromLocal8Bit(out);
            return;
        }
        m_mounted = true;
    }
    ~FatMount() {
        if (m_mounted)
            testsupport::Run({QStringLiteral("umount"), Path()});
    }
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("mnt")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

struct StoredTimes {
    timespec modified{};
    timespec accessed{};
};

StoredTimes Stored(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_mtim, st.st_atim};
}

bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr long long Jan2010 = 1262304000; // 2010-01-01 00:00:00 UTC, an even second

const char* const Ext4Range = "it keeps dates from 1901-12-13 to 2038-01-19.";
const char* const FatRange = "it keeps dates from 1980-01-01 to 2107-12-31.";

// Each case: a photo with a capture date on a file system, copy-to-created with the times
// asked for. A date outside the file system's range fails the row, names the range and leaves
// the time as it was; a date inside it is set (at the file system's resolution: FAT keeps even
// seconds) and the row is partly done only because the creation date can't change there.
TEST(FileTimes, ADateTheFileSystemCannotHoldIsLeftAsItWasAndTheRowSaysTheRange) {
    // UTC: the kernel's FAT keeps its dates in the zone it was mounted with (UTC here), and
    // its range shows as those dates only in that zone.
    testsupport::ScopedTimeZone zone("UTC0");
    ASSERT_TRUE(StartMetadataEngine());
    testsupport::Ext4Mount ext4({QStringLiteral("-I"), QStringLiteral("128")});
    FatMount fat;
    struct Place {
        const char* name;
        bool available;
        QString folder;
        QString reason;
    };
    const Place places[] = {{"ext4, 128-byte inodes", ext4.Available(), ext4.Path(), ext4.Reason()},
                            {"FAT", fat.Available(), fat.Path(), fat.Reason()}};
    struct Case {
        int place;
        const char* taken;
        bool accessed; // the accessed date asked for too
        const char* status;
        std::vector<const char*> message; // parts of the row's text, in order
    } cases[] = {
        {0,
         "2081:05:01 10:00:00",
         false,
         "failed",
         {"The file system can't hold a modified date of 2081-05-01; ", Ext4Range,
          " The modified date was left as it was."}},
        {0,
         "2081:05:01 10:00:00",
         true,
         "failed",
         {"The file system can't hold a modified date of 2081-05-01; ", Ext4Range,
          "The file system can't hold an accessed date of 2081-05-01; ", Ext4Range,
          " The accessed date was left as it was."}},
        {0, "2030:05:01 10:00:00", false, "partly done", {"The modified date was set."}},
        {1,
         "1975:05:01 10:00:00",
         false,
         "failed",
         {"The file system can't hold a modified date of 1975-05-01; ", FatRange,
          " The modified date was left as it was."}},
        {1, "2015:06:01 10:00:01", false, "partly done", {"The modified date was set."}},
    };
    int tried = 0;
    for (const Place& place : places)
        if (!place.available)
            std::cerr << "[ NOTE ] " << place.name << " skipped: " << place.reason.toStdString()
                      << '\n';
    TempDir dir;
    TempDir state;
    int n = 0;
    for (const Case& c : cases) {
        const Place& place = places[c.place];
        if (!place.available)
            continue;
        ++tried;
        SCOPED_TRACE(testing::Message()
                     << place.name << ", " << c.taken << (c.accessed ? ", accessed too" : ""));
        const QString made = dir.File(QStringLiteral("p%1.jpg").arg(n));
        ASSERT_TRUE(MakeJpeg(made));
        ASSERT_TRUE(SetCaptureDate(made, c.taken));
        const QString photo = place.folder + QStringLiteral("/p%1.jpg").arg(n++);
        ASSERT_TRUE(QFile::copy(made, photo));
        ASSERT_TRUE(testsupport::SetUnixTimes(photo, Jan2010, Jan2010));
        const StoredTimes before = Stored(photo);

        QStringList arguments{QStringLiteral("--batch"), QStringLiteral("copy-to-created"),
                              QStringLiteral("--modified")};
        if (c.accessed)
            arguments << QStringLiteral("--accessed");
        testsupport::Program program(testsupport::BinDir() + QStringLiteral("/tsl"),
                                     arguments << photo);
        program.setEnv.push_back("XDG_STATE_HOME=" + QFile::encodeName(state.Path()));
        const testsupport::ProgramResult r = testsupport::RunProgram(program);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QList<QByteArray> row = r.out.trimmed().split('\t');
        ASSERT_EQ(row.size(), 3) << r.out.toStdString();
        EXPECT_EQ(row[0], QByteArray(c.status));
        qsizetype at = 0;
        for (const char* part : c.message) {
            at = row[2].indexOf(part, at);
            EXPECT_GE(at, 0) << "missing \"" << part << "\" in: " << row[2].toStdString();
            if (at < 0)
                break;
        }

        const StoredTimes after = Stored(photo);
        if (QByteArray(c.status) == "failed") {
            // Every time is as it was: the run changed nothing and has nothing to take back.
            EXPECT_FALSE(r.err.contains("takes it back")) << r.err.toStdString();
            EXPECT_TRUE(Same(after.modified, before.modified))
                << "modified " << after.modified.tv_sec << ", was " << before.modified.tv_sec;
            if (c.accessed) {
                EXPECT_TRUE(Same(after.accessed, before.accessed))
                    << "accessed " << after.accessed.tv_sec;
            }
        } else {
            EXPECT_NE(after.modified.tv_sec, before.modified.tv_sec) << "the held date was set";
        }
    }
    if (!tried)
        GTEST_SKIP() << "neither image could be mounted here";
}

} // namespace
