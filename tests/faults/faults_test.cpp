// Each case runs `tsl --batch adjust --add 1h` over files made to go wrong and then checks
// what must hold for every photo: the run ends (no hang, no crash), every listed file has
// an outcome, a failure says why, a failed file is byte for byte as before, and a changed
// file still decodes to the same pixels.

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <grp.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "testsupport.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/metadata/capturedate.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;
using testsupport::WaitUntil;

constexpr int RunBoundMs = 180000;

// The reason of a pipe, socket or device named like a photo, in every action.
const QString NotRegular =
    QStringLiteral("Not a regular file (a pipe, socket or device): it is left as it is.");

struct Record {
    QString status;
    QString message;
};

struct RunResult {
    bool finished = false;
    int exitCode = -1;
    std::map<QString, Record> records;
    QByteArray err;
};

QStringList AdjustArguments(const QStringList& paths, const QStringList& options = {}) {
    return QStringList{QStringLiteral("--batch"),       QStringLiteral("adjust"),
                       QStringLiteral("--add"),         QStringLiteral("1h"),
                       QStringLiteral("--accept-risk"), QStringLiteral("--no-folders"),
                       QStringLiteral("--report"),      QStringLiteral("json")} +
           options + QStringList{QStringLiteral("--")} + paths;
}

// A `tsl --batch` run as its own process, watched while it runs.
class BatchProcess {
public:
    explicit BatchProcess(const QStringList& arguments, const QStringList& extraEnv = {})
        : m_process(Tsl(arguments, extraEnv)) {}
    [[nodiscard]] pid_t Pid() const { return m_process.Pid(); }

    // Waits for the end (bounded) and reads the JSON report.
    RunResult Finish() {
        RunResult r;
        const testsupport::ProgramResult run =
            m_process.Finish(std::chrono::milliseconds(RunBoundMs));
        r.finished = run.finished;
        if (!r.finished)
            return r;
        r.exitCode = run.exitCode;
        r.err = run.err;
        for (const QJsonValue& v : QJsonDocument::fromJson(run.out).array()) {
            const QJsonObject o = v.toObject();
            r.records[o[QStringLiteral("path")].toString()] = {
                o[QStringLiteral("status")].toString(), o[QStringLiteral("message")].toString()};
        }
        return r;
    }

private:
    static testsupport::Program Tsl(const QStringList& arguments, const QStringList& extraEnv) {
        testsupport::Program program(testsupport::BinDir() + QStringLiteral("/tsl"), arguments);
        for (const QString& setting : extraEnv)
            program.setEnv.push_back(QFile::encodeName(setting));
        return program;
    }

    testsupport::StartedProgram m_process;
};

RunResult RunAdjust(const QStringList& paths, const QStringList& extraEnv = {},
                    const QStringList& options = {}) {
    BatchProcess p(AdjustArguments(paths, options), extraEnv);
    return p.Finish();
}

// The ExifTool processes whose parent is pid.
std::vector<pid_t> ExifToolChildren(pid_t parent) {
    std::vector<pid_t> children;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number)
            continue;
        const QByteArray stat = testsupport::ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != parent)
            continue;
        const QByteArray command =
            testsupport::ReadFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (command.contains("exiftool"))
            children.push_back(pid);
    }
    return children;
}

// The one ExifTool of a run once it is there (bounded wait), or 0.
pid_t WaitForExifTool(pid_t parent, pid_t other = 0) {
    pid_t found = 0;
    WaitUntil([&] {
        for (const pid_t child : ExifToolChildren(parent))
            if (child != other)
                found = child;
        return found != 0;
    });
    return found;
}

// The change time of a file in nanoseconds: a file ExifTool has written has a newer one.
std::int64_t ChangeTime(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Counts the files written since a moment: the run's progress, seen from outside.
class Progress {
public:
    explicit Progress(const QStringList& paths) : m_paths(paths) {
        for (const QString& path : paths)
            m_mark = std::max(m_mark, ChangeTime(path));
        // Later change times must differ from the last one of the setup: the kernel's clock
        // of change times moves in ticks, so a file changed now must show a later one first.
        TempDir probe;
        const QString file = probe.File(QStringLiteral("probe"));
        EXPECT_TRUE(WaitUntil([&] {
            testsupport::WriteFile(file, "x");
            return ChangeTime(file) > m_mark;
        }));
    }
    [[nodiscard]] int Written() const {
        int count = 0;
        for (const QString& path : m_paths)
            count += ChangeTime(path) > m_mark ? 1 : 0;
        return count;
    }

private:
    QStringList m_paths;
    std::int64_t m_mark = 0;
};

// The DateTimeOriginal of every JPEG in a folder, by path, from one exiftool run.
std::map<QString, QByteArray> CaptureDates(const QString& folder) {
    QByteArray output;
    testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-q"),
                              QStringLiteral("-m"), QStringLiteral("-T"),
                              QStringLiteral("-Directory"), QStringLiteral("-FileName"),
                              QStringLiteral("-DateTimeOriginal"), QStringLiteral("-ext"),
                              QStringLiteral("jpg"), folder},
                             &output);
    std::map<QString, QByteArray> dates;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            dates[QFile::decodeName(fields[0] + '/' + fields[1])] = fields[2].trimmed();
    }
    return dates;
}

// The bytes of every regular file below a folder (links not followed).
std::map<QString, QByteArray> Snapshot(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (info.isSymLink())
            continue;
        if (info.isDir())
            files.merge(Snapshot(info.filePath()));
        else if (info.isFile() && info.isReadable())
            files[info.filePath()] = testsupport::ReadFile(info.filePath());
    }
    return files;
}

// What must hold after any run.
void ExpectNothingLost(const RunResult& r, const std::map<QString, QByteArray>& before) {
    ASSERT_TRUE(r.finished) << "the run did not end";
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1)
        << "exit " << r.exitCode << ": " << r.err.toStdString();
    for (const auto& [path, record] : r.records) {
        EXPECT_TRUE(record.status == QLatin1String("ok") ||
                    record.status == QLatin1String("failed") ||
                    record.status == QLatin1String("not changed"))
            << path.toStdString() << ": " << record.status.toStdString();
        if (record.status != QLatin1String("ok")) {
            EXPECT_FALSE(record.message.isEmpty())
                << path.toStdString() << " " << record.status.toStdString() << " without a reason";
        }
    }
    for (const auto& [path, bytes] : before) {
        const QByteArray now = testsupport::ReadFile(path);
        const auto it = r.records.find(path);
        const bool changed = it != r.records.end() && it->second.status == QLatin1String("ok");
        if (!changed) {
            EXPECT_EQ(now, bytes) << path.toStdString() << " changed although it was not processed";
            continue;
        }
        QImage a, b;
        EXPECT_TRUE(a.loadFromData(bytes) && b.loadFromData(now)) << path.toStdString();
        EXPECT_EQ(a, b) << path.toStdString() << ": the pixels changed";
    }
}

// No file appeared or went away in a folder tree, apart from the ones named.
void ExpectNoStrayFiles(const QString& folder, const std::map<QString, QByteArray>& before,
                        const std::set<QString>& gone = {}) {
    std::set<QString> expected;
    for (const auto& [path, bytes] : before)
        if (!gone.contains(path))
            expected.insert(path);
    std::set<QString> now;
    for (const auto& [path, bytes] : Snapshot(folder))
        now.insert(path);
    for (const QString& path : now)
        EXPECT_TRUE(expected.contains(path)) << "left behind: " << path.toStdString();
    for (const QString& path : expected)
        EXPECT_TRUE(now.contains(path)) << "gone: " << path.toStdString();
}

// Many copies of one dated photo: "<folder>/p0000.jpg" and on.
QStringList Copies(const QString& folder, int count, const QByteArray& bytes) {
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(testsupport::WriteFile(path, bytes));
        paths << path;
    }
    return paths;
}

// Sets or clears the immutable attribute with chattr; false when that is not possible here.
bool SetImmutable(const QString& path, bool on, QByteArray* output = nullptr) {
    return testsupport::Run(
               {QStringLiteral("chattr"), on ? QStringLiteral("+i") : QStringLiteral("-i"), path},
               output) == 0;
}

// Clears the immutable attribute of the paths it was given, whatever happens in the test.
class ImmutableGuard {
public:
    ~ImmutableGuard() {
        for (const QString& path : m_paths)
            SetImmutable(path, false);
    }
    // False, with chattr's words in reason, when the attribute can't be set.
    bool Set(const QString& path, QString& reason) {
        QByteArray output;
        if (!SetImmutable(path, true, &output)) {
            reason = QString::fromLocal8Bit(output).trimmed();
            return false;
        }
        m_paths << path;
        return true;
    }

private:
    QStringList m_paths;
};

// A small tmpfs mounted for the scope of a test (root only).
class SmallFileSystem {
public:
    SmallFileSystem(const QString& mountPoint, const char* size) : m_path(mountPoint) {
        QDir().mkpath(mountPoint);
        const QByteArray options = QByteArray("size=") + size;
        if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                  options.constData()) != 0)
            m_reason = QStringLiteral("cannot mount a tmpfs: ") +
                       QString::fromLocal8Bit(std::strerror(errno));
        else
            m_mounted = true;
    }
    ~SmallFileSystem() {
        if (m_mounted)
            umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    [[nodiscard]] bool Mounted() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString File(const QString& name) const {
        return m_path + QLatin1Char('/') + name;
    }

    // Fills the free space with one file; true once a write was refused for want of space.
    bool Fill() {
        const int fd = open(QFile::encodeName(File(QStringLiteral("filler"))).constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        bool full = false;
        for (;;) {
            const ssize_t n = write(fd, block.constData(), static_cast<size_t>(block.size()));
            if (n < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        close(fd);
        return full;
    }
    void Free() { unlink(QFile::encodeName(File(QStringLiteral("filler"))).constData()); }
    // Gives back that many bytes of the filler.
    bool Release(qint64 bytes) {
        const QByteArray filler = QFile::encodeName(File(QStringLiteral("filler")));
        struct stat st {};
        return stat(filler.constData(), &st) == 0 && st.st_size >= bytes &&
               truncate(filler.constData(), st.st_size - bytes) == 0;
    }

private:
    QString m_path;
    bool m_mounted = false;
    QString m_reason;
};

// A folder of the test's that nobody owns (for runs as nobody, whose state folder it is).
QString NobodysFolder(const QString& path) {
    QDir().mkpath(path);
    EXPECT_EQ(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    return path;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(testsupport::BinDir() + QStringLiteral("/tsl")));
    }
    // A photo whose date ExifTool writes: it keeps a copy in XMP too, which the write in place
    // leaves to ExifTool, so that the faults of ExifTool's way are met. With inPlace, a photo
    // whose only copy is EXIF's, written in place.
    QString Photo(const QString& relative, const char* dateText = "2014:07:04 10:00:00",
                  bool inPlace = false) {
        const QString path = dir.File(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(MakeJpeg(path));
        if (dateText) {
            const QString date = QString::fromLatin1(dateText);
            QStringList tags{QStringLiteral("-DateTimeOriginal=") + date};
            if (!inPlace)
                tags << QStringLiteral("-XMP-exif:DateTimeOriginal=") + date;
            EXPECT_TRUE(SetTags(path, tags));
        }
        return path;
    }
    TempDir dir;
};

TEST_F(Faults, BadFilesFailWithAReasonAndStayAsTheyWere) {
    const QString good = Photo(QStringLiteral("good.jpg"));
    const QByteArray jpeg = testsupport::ReadFile(good);
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("empty.jpg")), {}));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("truncated.jpg")),
                                       jpeg.left(jpeg.size() / 3)));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("text.jpg")), "just some words\n"));
    QImage(8, 8, QImage::Format_RGB32).save(dir.File(QStringLiteral("png.jpg")), "PNG");
    QByteArray corrupt = jpeg;
    const qsizetype exif = corrupt.indexOf("Exif");
    ASSERT_GT(exif, 0);
    for (qsizetype i = exif + 10; i < exif + 60 && i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>(0xff - static_cast<unsigned char>(corrupt[i]));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("corrupt-exif.jpg")), corrupt));
    QDir().mkpath(dir.File(QStringLiteral("folder.jpg")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.File(QStringLiteral("pipe.jpg"))).constData(), 0644), 0);
    ASSERT_EQ(
        symlink("/dev/zero", QFile::encodeName(dir.File(QStringLiteral("zero.jpg"))).constData()),
        0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(dir.File(QStringLiteral("socket.jpg")));
    ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QDir().mkpath(dir.File(QStringLiteral("loop")));
    ASSERT_EQ(symlink("..", QFile::encodeName(dir.File(QStringLiteral("loop/back"))).constData()),
              0);

    const auto before = Snapshot(dir.Path());
    const RunResult r = RunAdjust({dir.Path()});
    close(s);
    ExpectNothingLost(r, before);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.records.at(good).status, QStringLiteral("ok"));
    EXPECT_EQ(ReadCaptureDate(good), QByteArray("2014:07:04 11:00:00"));
    for (const char* name :
         {"empty.jpg", "truncated.jpg", "text.jpg", "png.jpg", "pipe.jpg", "socket.jpg"}) {
        const QString path = dir.File(QString::fromLatin1(name));
        ASSERT_TRUE(r.records.count(path)) << name << " has no outcome";
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("failed")) << name;
    }
    for (const char* name : {"pipe.jpg", "socket.jpg"})
        EXPECT_EQ(r.records.at(dir.File(QString::fromLatin1(name))).message, NotRegular) << name;
    // Links met in the walk are not followed, to a device or back up the tree.
    for (const auto& [name, target] :
         {std::pair{"zero.jpg", "/dev/zero"}, std::pair{"loop/back", ".."}}) {
        const QString path = dir.File(QString::fromLatin1(name));
        ASSERT_TRUE(r.records.count(path)) << name << " has no outcome";
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("not changed")) << name;
        EXPECT_EQ(r.records.at(path).message,
                  QStringLiteral("Link not followed: ") + QString::fromLatin1(target));
    }
}

TEST_F(Faults, AwkwardNamesAreWrittenOrRefusedWithoutLoss) {
    QStringList names = {QStringLiteral("line\nfeed.jpg"), QStringLiteral("quote\"'.jpg"),
                         QStringLiteral("-leading-dash.jpg"), QStringLiteral("a space.jpg"),
                         QStringLiteral(u"\u6771\u4eac \U0001F4F7.jpg")};
    for (const QString& name : names)
        Photo(QStringLiteral("names/") + name);
    // A path longer than 1,024 characters.
    QString deep = QStringLiteral("names");
    while (deep.size() < 1100)
        deep += QStringLiteral("/a-rather-long-folder-name-for-depth");
    Photo(deep + QStringLiteral("/deep.jpg"));
    // Bytes that are not UTF-8 in a name.
    const QString plain = Photo(QStringLiteral("names/plain.jpg"));
    const QByteArray odd =
        QFile::encodeName(dir.File(QStringLiteral("names/"))) + "odd\xff\xfe.jpg";
    ASSERT_EQ(rename(QFile::encodeName(plain).constData(), odd.constData()), 0);

    const auto before = Snapshot(dir.File(QStringLiteral("names")));
    const RunResult r = RunAdjust({dir.File(QStringLiteral("names"))});
    ExpectNothingLost(r, before);
    for (const QString& name : names.mid(1)) {
        const QString path = dir.File(QStringLiteral("names/") + name);
        ASSERT_TRUE(r.records.count(path)) << name.toStdString();
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("ok"))
            << name.toStdString() << ": " << r.records.at(path).message.toStdString();
    }
    EXPECT_EQ(ReadCaptureDate(dir.File(deep + QStringLiteral("/deep.jpg"))),
              QByteArray("2014:07:04 11:00:00"));
    // The name that is not UTF-8 was written through its own bytes.
    const QString oddPath = platform::PathFromNative(odd);
    ASSERT_TRUE(r.records.count(oddPath));
    EXPECT_EQ(r.records.at(oddPath).status, QStringLiteral("ok"))
        << r.records.at(oddPath).message.toStdString();
    const QString back = dir.File(QStringLiteral("names/odd-back.jpg"));
    ASSERT_EQ(rename(odd.constData(), QFile::encodeName(back).constData()), 0);
    EXPECT_EQ(ReadCaptureDate(back), QByteArray("2014:07:04 11:00:00"));
}

// A file without write right fails untouched. A writable file in a folder without write right
// is written: its new version goes into it in place, and nothing is made beside it.
TEST_F(Faults, FilesThatCannotBeWrittenFailUntouched) {
    const QString readOnly = Photo(QStringLiteral("rights/read-only.jpg"));
    const QString inLockedFolder = Photo(QStringLiteral("rights/locked/in-locked.jpg"));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QFile::setPermissions(dir.Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    QFile::setPermissions(dir.File(QStringLiteral("rights")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(dir.File(QStringLiteral("rights/locked")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                              QFileDevice::ExeOther);
    QFile::setPermissions(inLockedFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther);
    const QString state = NobodysFolder(dir.File(QStringLiteral("nobody-state")));
    auto before = Snapshot(dir.File(QStringLiteral("rights")));
    // As nobody, so that the rights count.
    const int code = testsupport::RunAsNobody([&] {
        const RunResult r = RunAdjust({dir.File(QStringLiteral("rights"))},
                                      {QStringLiteral("XDG_STATE_HOME=") + state});
        if (!r.finished || r.exitCode != 1)
            return 10;
        const auto it = r.records.find(readOnly);
        if (it == r.records.end() || it->second.status != QLatin1String("failed") ||
            !it->second.message.contains(QLatin1String("Permission denied")))
            return 11;
        const auto written = r.records.find(inLockedFolder);
        if (written == r.records.end() || written->second.status != QLatin1String("ok"))
            return 12;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadCaptureDate(inLockedFolder), QByteArray("2014:07:04 11:00:00"));
    ExpectNoStrayFiles(dir.File(QStringLiteral("rights")), before);
    before.erase(inLockedFolder);
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(testsupport::ReadFile(path), bytes) << path.toStdString();
}

TEST_F(Faults, WithoutExifToolEveryRowSaysWhy) {
    const QString photo = Photo(QStringLiteral("noexif/a.jpg"));
    const auto before = Snapshot(dir.File(QStringLiteral("noexif")));
    // The program is looked for beside the library first, then on PATH.
    if (QFile::exists(testsupport::BinDir() + QStringLiteral("/exiftool")))
        GTEST_SKIP() << "an exiftool lies beside the library";
    const RunResult r = RunAdjust({photo}, {QStringLiteral("PATH=/nonexistent")});
    ExpectNothingLost(r, before);
    ASSERT_TRUE(r.records.count(photo));
    EXPECT_EQ(r.records.at(photo).status, QStringLiteral("failed"));
    EXPECT_FALSE(r.records.at(photo).message.isEmpty());
}

TEST_F(Faults, ImmutableFilesAndFoldersFailUntouched) {
    const QString lockedFile = Photo(QStringLiteral("immutable/file.jpg"));
    const QString inLockedFolder = Photo(QStringLiteral("immutable/folder/in-folder.jpg"));
    const QString free = Photo(QStringLiteral("immutable/free.jpg"));
    ImmutableGuard guard;
    QString reason;
    if (!guard.Set(lockedFile, reason) ||
        !guard.Set(dir.File(QStringLiteral("immutable/folder")), reason))
        GTEST_SKIP() << "the immutable attribute can't be set here: " << reason.toStdString();
    auto before = Snapshot(dir.File(QStringLiteral("immutable")));
    // A preview says beforehand what the run will say.
    const RunResult preview =
        RunAdjust({dir.File(QStringLiteral("immutable"))}, {}, {QStringLiteral("--dry-run")});
    ASSERT_TRUE(preview.records.count(lockedFile));
    EXPECT_EQ(preview.records.at(lockedFile).status, QStringLiteral("would fail"));
    EXPECT_EQ(preview.records.at(lockedFile).message, QStringLiteral("Operation not permitted"));
    EXPECT_EQ(preview.records.at(free).status, QStringLiteral("would write"));
    const RunResult r = RunAdjust({dir.File(QStringLiteral("immutable"))});
    ExpectNoStrayFiles(dir.File(QStringLiteral("immutable")), before);
    before.erase(inLockedFolder);
    before.erase(free);
    ExpectNothingLost(r, before);
    ASSERT_TRUE(r.records.count(lockedFile));
    EXPECT_EQ(r.records.at(lockedFile).status, QStringLiteral("failed"));
    EXPECT_TRUE(
        r.records.at(lockedFile).message.contains(QStringLiteral("Operation not permitted")))
        << r.records.at(lockedFile).message.toStdString();
    // The new version goes into the file itself: a folder that can't change does not matter.
    for (const QString& path : {inLockedFolder, free}) {
        ASSERT_TRUE(r.records.count(path)) << path.toStdString();
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("ok")) << path.toStdString();
        EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:07:04 11:00:00"));
    }
}

// The run is held (SIGSTOP) once it has listed its files and started ExifTool; a file late
// in the list is deleted and another is replaced by a different photo; then it goes on.
TEST_F(Faults, FilesDeletedOrReplacedAfterListingFailOrAreTakenAsTheyAreNow) {
    const QString folder = dir.File(QStringLiteral("moving"));
    const QStringList paths =
        Copies(folder, 60, testsupport::ReadFile(Photo(QStringLiteral("source.jpg"))));
    const QString deleted = paths[57];
    const QString replaced = paths[58];
    BatchProcess run(AdjustArguments({folder}));
    ASSERT_NE(WaitForExifTool(run.Pid()), 0) << "the run did not start ExifTool";
    ASSERT_EQ(kill(run.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(QFile::remove(deleted));
    const QString other = dir.File(QStringLiteral("other.jpg"));
    QImage(40, 30, QImage::Format_RGB32).save(other, "JPG");
    ASSERT_TRUE(SetCaptureDate(other, "2001:02:03 04:05:06"));
    ASSERT_EQ(rename(QFile::encodeName(other).constData(), QFile::encodeName(replaced).constData()),
              0);
    const auto before = Snapshot(folder);
    ASSERT_EQ(kill(run.Pid(), SIGCONT), 0);
    const RunResult r = run.Finish();

    ExpectNothingLost(r, before);
    ExpectNoStrayFiles(folder, before);
    EXPECT_EQ(r.records.size(), 60u);
    ASSERT_TRUE(r.records.count(deleted));
    EXPECT_EQ(r.records.at(deleted).status, QStringLiteral("failed"));
    EXPECT_EQ(r.records.at(deleted).message, QString::fromLatin1(ActionText::FileNotFound));
    EXPECT_FALSE(QFile::exists(deleted));
    ASSERT_TRUE(r.records.count(replaced));
    if (r.records.at(replaced).status == QLatin1String("ok")) {
        EXPECT_EQ(ReadCaptureDate(replaced), QByteArray("2001:02:03 05:05:06"));
    }
    const auto dates = CaptureDates(folder);
    for (const QString& path : paths) {
        if (path == deleted || path == replaced)
            continue;
        ASSERT_TRUE(r.records.count(path));
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("ok")) << path.toStdString();
        EXPECT_EQ(dates.count(path) ? dates.at(path) : QByteArray(),
                  QByteArray("2014:07:04 11:00:00"))
            << path.toStdString();
    }
}

// Every photo of the run either failed with a message that contains reason or now holds
// the shifted date ("2014:07:04 11:00:00"); the number that failed.
int FailedElseShifted(const RunResult& r, const QStringList& paths, const QString& folder,
                      const QString& reason) {
    const auto dates = CaptureDates(folder);
    int failed = 0;
    for (const QString& path : paths) {
        const auto record = r.records.find(path);
        if (record == r.records.end()) {
            ADD_FAILURE() << "no outcome for " << path.toStdString();
            ++failed;
        } else if (record->second.status != QLatin1String("ok")) {
            ++failed;
            EXPECT_TRUE(record->second.message.contains(reason))
                << path.toStdString() << ": " << record->second.message.toStdString();
        } else {
            EXPECT_EQ(dates.count(path) ? dates.at(path) : QByteArray(),
                      QByteArray("2014:07:04 11:00:00"))
                << path.toStdString();
        }
    }
    return failed;
}

// ExifTool is killed three times during a run of 500 files, each time once another hundred
// files are written. At most the file in flight fails each time; all others are written.
TEST_F(Faults, ExifToolKilledDuringARunCostsAtMostTheFileInFlight) {
    const QString folder = dir.File(QStringLiteral("many"));
    const QStringList paths =
        Copies(folder, 500, testsupport::ReadFile(Photo(QStringLiteral("source.jpg"))));
    QFile::remove(dir.File(QStringLiteral("source.jpg")));
    const auto before = Snapshot(folder);
    const Progress progress(paths);
    BatchProcess run(AdjustArguments({folder}));
    pid_t exiftool = WaitForExifTool(run.Pid());
    ASSERT_NE(exiftool, 0);
    constexpr int Kills = 3;
    for (int k = 1; k <= Kills; ++k) {
        ASSERT_TRUE(
            WaitUntil([&] { return progress.Written() >= k * 100; }, std::chrono::seconds(120)))
            << "the run stalled after kill " << k - 1 << " at " << progress.Written() << " files";
        ASSERT_EQ(kill(exiftool, SIGKILL), 0);
        exiftool = WaitForExifTool(run.Pid(), exiftool);
        ASSERT_NE(exiftool, 0) << "no fresh ExifTool after kill " << k;
    }
    const RunResult r = run.Finish();
    ExpectNothingLost(r, before);
    ExpectNoStrayFiles(folder, before);
    EXPECT_EQ(r.records.size(), 500u);
    EXPECT_LE(FailedElseShifted(r, paths, folder, QStringLiteral("ExifTool ended unexpectedly")),
              Kills);
}

// ExifTool is stopped (SIGSTOP) as soon as the run has started it, so that its first request
// is certain to wait: either the reading ahead of the first files' dates, or the first file
// itself. A short --timeout ends the wait and ExifTool; a read ahead that got no answer is
// only lost time (the files are read again one by one), a file's own request fails that file
// with the bridge's reason. The run goes on with a fresh ExifTool.
TEST_F(Faults, ExifToolStoppedDuringARunIsEndedByTheTimeout) {
    const QString folder = dir.File(QStringLiteral("stopped"));
    const QStringList paths =
        Copies(folder, 30, testsupport::ReadFile(Photo(QStringLiteral("source.jpg"))));
    QFile::remove(dir.File(QStringLiteral("source.jpg")));
    const auto before = Snapshot(folder);
    BatchProcess run(AdjustArguments({folder}, {QStringLiteral("--timeout"), QStringLiteral("5")}));
    const pid_t exiftool = WaitForExifTool(run.Pid());
    ASSERT_NE(exiftool, 0);
    ASSERT_EQ(kill(exiftool, SIGSTOP), 0);
    const RunResult r = run.Finish();
    const bool endedByTheBound = !QFileInfo::exists(QStringLiteral("/proc/%1").arg(exiftool));
    // Should the bridge not have ended it, the stopped ExifTool must not outlive the test.
    kill(exiftool, SIGKILL);
    EXPECT_TRUE(endedByTheBound);
    ExpectNothingLost(r, before);
    ExpectNoStrayFiles(folder, before);
    EXPECT_EQ(r.records.size(), 30u);
    EXPECT_LE(
        FailedElseShifted(r, paths, folder, QStringLiteral("did not answer within 5 seconds")), 1);
    // The bound is checked before anything runs.
    for (const char* bad : {"0", "-1", "soon"}) {
        BatchProcess refused(
            AdjustArguments({folder}, {QStringLiteral("--timeout"), QString::fromLatin1(bad)}));
        EXPECT_EQ(refused.Finish().exitCode, 2) << bad;
    }
}

// A JPEG without a date whose size is a whole number of 4 KiB pages, so that writing a date
// into it needs one more page.
QByteArray PageSizedJpeg() {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    const auto encode = [&](int padding) {
        QImage padded = image;
        padded.setText(QStringLiteral("Comment"), QString(padding, QLatin1Char('p')));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        padded.save(&buffer, "JPG");
        return bytes;
    };
    const qsizetype first = encode(100).size();
    const qsizetype page = 4096;
    const int padding = static_cast<int>(100 + (first + page - 1) / page * page - first);
    return encode(padding);
}

// A photo with a second hard link on a small file system, its new version one page bigger
// than the photo. Without room for the photo to grow, the write is refused before the first
// byte changes and both names keep the old photo; with room, the photo is written in place,
// so both names show the new version (the same inode).
TEST_F(Faults, FullFileSystemLeavesThePhotoAndItsHardLinkWhole) {
    struct Case {
        const char* name;
        qsizetype room; // bytes freed after filling the file system
        bool written;
    };
    const QByteArray bytes = PageSizedJpeg();
    ASSERT_EQ(bytes.size() % 4096, 0);
    for (const Case& c :
         {Case{"no room to grow", 0, false}, Case{"room for one more page", 4096 * 2, true}}) {
        SCOPED_TRACE(c.name);
        SmallFileSystem fs(dir.File(QStringLiteral("full")), "512k");
        if (!fs.Mounted())
            GTEST_SKIP() << fs.Reason().toStdString();
        const QString photo = fs.File(QStringLiteral("photo.jpg"));
        const QString link = fs.File(QStringLiteral("link.jpg"));
        ASSERT_TRUE(testsupport::WriteFile(photo, bytes));
        ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()),
                  0);
        const std::optional<platform::FileStamp> stamp = platform::GetFileStamp(photo);
        ASSERT_TRUE(fs.Fill());
        if (c.room > 0) {
            ASSERT_TRUE(fs.Release(c.room));
        }
        BatchProcess run({QStringLiteral("--batch"), QStringLiteral("set"),
                          QStringLiteral("--date"), QStringLiteral("2015-01-02"),
                          QStringLiteral("--time"), QStringLiteral("08:30"),
                          QStringLiteral("--accept-risk"), QStringLiteral("--report"),
                          QStringLiteral("json"), QStringLiteral("--"), photo});
        const RunResult r = run.Finish();
        ASSERT_TRUE(r.finished);
        ASSERT_TRUE(r.records.count(photo));
        const Record& row = r.records.at(photo);
        EXPECT_EQ(row.status, c.written ? QStringLiteral("ok") : QStringLiteral("failed"))
            << row.message.toStdString();
        if (c.written) {
            EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2015:01:02 08:30:00"));
        } else {
            EXPECT_TRUE(row.message.contains(QStringLiteral(
                "No room for the new version: No space left on device; the file was left as "
                "it was")))
                << row.message.toStdString();
            EXPECT_TRUE(testsupport::ReadFile(photo) == bytes) << "the photo changed";
        }
        EXPECT_EQ(testsupport::ReadFile(link), testsupport::ReadFile(photo));
        const std::optional<platform::FileStamp> after = platform::GetFileStamp(link);
        ASSERT_TRUE(after && stamp);
        EXPECT_EQ(after->inode, stamp->inode);
        fs.Free();
        QFile::remove(fs.File(QStringLiteral("filler")));
        EXPECT_EQ(QDir(fs.File(QString())).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << "something was left beside the photo";
    }
}

// Writes a photo whose name the ANSI code page can't hold (its date read through a temporary
// copy) on a full file system: the write is refused before the photo's first byte changes,
// and nothing is made in the shared temporary folder, then or once there is room again.
// In-process: the code page is the C library's locale, and the program's Qt switches it to
// UTF-8 at start, so only the library reaches this path here.
TEST_F(Faults, TemporaryCopyOnAFullFileSystemLeavesTheFileAsItWas) {
    SmallFileSystem fs(dir.File(QStringLiteral("full")), "512k");
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Reason().toStdString();
    ASSERT_TRUE(
        ExifToolBridge::Instance().Start(QFile::encodeName(DefaultExifToolPath()).toStdString()));
    const QString tmp = dir.File(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    qputenv("TMP", QFile::encodeName(tmp));
    platform::SetAnsiCodePage("ISO-8859-1");
    // Without a date, and filling its last page: the new date needs one more page.
    const QString photo = fs.File(QString::fromUtf8("写真.jpg"));
    const QByteArray bytes = PageSizedJpeg();
    ASSERT_TRUE(testsupport::WriteFile(photo, bytes));
    EXPECT_TRUE(IsUnsetDate(ExtractCaptureDate(photo, false)));
    ASSERT_TRUE(fs.Fill());
    QByteArray message;
    EXPECT_FALSE(WriteDateTimeOriginal("2015:01:02 08:30:00", photo, message));
    EXPECT_NE(message.indexOf("No room for the new version: No space left on device; the file "
                              "was left as it was"),
              -1)
        << message.toStdString();
    EXPECT_TRUE(testsupport::ReadFile(photo) == bytes) << "the photo changed";
    fs.Free();
    EXPECT_TRUE(WriteDateTimeOriginal("2016:02:03 04:05:06", photo, message))
        << message.toStdString();
    EXPECT_EQ(ExtractCaptureDate(photo, false), COleDateTime(2016, 2, 3, 4, 5, 6));
    platform::SetAnsiCodePage({});
    qunsetenv("TMP");
    EXPECT_TRUE(QDir(tmp).isEmpty()) << "something was made in the shared temporary folder";
    QFile::remove(photo);
}

// --- one photo, many paths ------------------------------------------------------------

// A case: what it hands over, the real photos below it and how many rows it lists. skip
// says why the case can't be made here.
struct Paths {
    QStringList given;
    QStringList photos;
    int rows = 0;
    QStringList options;
    QString skip;
    std::shared_ptr<void> undo; // held for the run
};

Paths Listed(const QStringList& given, const QStringList& photos, int rows) {
    Paths paths;
    paths.given = given;
    paths.photos = photos;
    paths.rows = rows;
    return paths;
}

struct SamePhotoCase {
    const char* name;
    std::function<Paths(const QString& folder, const std::function<QString(const QString&)>& photo)>
        make;
};

void Symlink(const QString& target, const QString& link) {
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0)
        << link.toStdString();
}

const std::vector<SamePhotoCase>& SamePhotoCases() {
    static const std::vector<SamePhotoCase> cases = {
        {"link to a file and the file, both handed over",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/p.jpg"));
             Symlink(p, f + QStringLiteral("/link.jpg"));
             return Listed({p, f + QStringLiteral("/link.jpg")}, {p}, 2);
         }},
        {"link to a file, walked with --follow-links",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/p.jpg"));
             Symlink(p, f + QStringLiteral("/link.jpg"));
             Paths paths = Listed({f}, {p}, 2);
             paths.options = {QStringLiteral("--follow-links")};
             return paths;
         }},
        {"hard link",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/p.jpg"));
             EXPECT_EQ(link(QFile::encodeName(p).constData(),
                            QFile::encodeName(f + QStringLiteral("/hard.jpg")).constData()),
                       0);
             return Listed({f}, {p}, 2);
         }},
        {"folder link, walked with --follow-links: the folder is entered once",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/real/p.jpg"));
             Symlink(f + QStringLiteral("/real"), f + QStringLiteral("/alias"));
             Paths paths = Listed({f}, {p}, 1);
             paths.options = {QStringLiteral("--follow-links")};
             return paths;
         }},
        {"folder link, both paths handed over",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/real/p.jpg"));
             Symlink(f + QStringLiteral("/real"), f + QStringLiteral("/alias"));
             return Listed({p, f + QStringLiteral("/alias/p.jpg")}, {p}, 2);
         }},
        {"dots and double slashes",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/sub/p.jpg"));
             return Listed({p, f + QStringLiteral("//sub/./p.jpg"),
                            f + QStringLiteral("/sub/../sub//p.jpg"),
                            f + QStringLiteral("/./sub/")},
                           {p}, 1);
         }},
        {"a lattice of folders linking twice to the next, followed",
         [](const QString& f, const auto& photo) {
             constexpr int Levels = 8; // 256 paths to the photo
             const auto level = [&](int i) { return f + QStringLiteral("/L%1").arg(i); };
             const QString p = photo(level(Levels) + QStringLiteral("/p.jpg"));
             for (int i = 0; i < Levels; ++i) {
                 QDir().mkpath(level(i));
                 Symlink(level(i + 1), level(i) + QStringLiteral("/x"));
                 Symlink(level(i + 1), level(i) + QStringLiteral("/y"));
             }
             Paths paths = Listed({level(0)}, {p}, 1);
             paths.options = {QStringLiteral("--follow-links")};
             return paths;
         }},
        {"hard links in another folder, two workers",
         [](const QString& f, const auto& photo) {
             // Rows a/p00..a/p19, then b/p00..b/p19: the second worker starts at a/p16 and
             // meets b's rows while the first still works on a's.
             Paths paths;
             QDir().mkpath(f + QStringLiteral("/b"));
             const QByteArray bytes =
                 testsupport::ReadFile(photo(f + QStringLiteral("/a/p00.jpg")));
             for (int i = 0; i < 20; ++i) {
                 const QString name = QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
                 const QString p = f + QStringLiteral("/a") + name;
                 EXPECT_TRUE(testsupport::WriteFile(p, bytes));
                 EXPECT_EQ(link(QFile::encodeName(p).constData(),
                                QFile::encodeName(f + QStringLiteral("/b") + name).constData()),
                           0);
                 paths.photos << p;
             }
             paths.given = {f};
             paths.rows = 40;
             paths.options = {QStringLiteral("--jobs"), QStringLiteral("2")};
             return paths;
         }},
        {"bind mount",
         [](const QString& f, const auto& photo) {
             const QString p = photo(f + QStringLiteral("/src/p.jpg"));
             const QString target = f + QStringLiteral("/mnt");
             QDir().mkpath(target);
             Paths paths = Listed({p, target + QStringLiteral("/p.jpg")}, {p}, 2);
             const QByteArray where = QFile::encodeName(target);
             if (mount(QFile::encodeName(f + QStringLiteral("/src")).constData(), where.constData(),
                       nullptr, MS_BIND, nullptr) != 0) {
                 paths.skip = QStringLiteral("mount --bind is not allowed here: ") +
                              QString::fromLocal8Bit(std::strerror(errno));
                 return paths;
             }
             paths.undo = std::shared_ptr<void>(
                 nullptr, [where](void*) { umount2(where.constData(), MNT_DETACH); });
             return paths;
         }},
    };
    return cases;
}

class SamePhoto : public Faults, public ::testing::WithParamInterface<SamePhotoCase> {};

// adjust --add 1h over a photo reached through several paths: it is shifted by one hour,
// once; the first row of it says "ok", every later row is "not changed" (no failure: the run
// exits 0) and names that first path.
TEST_P(SamePhoto, IsShiftedOnceThroughTheFirstPath) {
    const QString folder = dir.File(QStringLiteral("case"));
    QDir().mkpath(folder);
    Paths paths = GetParam().make(folder, [this](const QString& path) {
        return Photo(QDir(dir.Path()).relativeFilePath(path));
    });
    if (!paths.skip.isEmpty())
        GTEST_SKIP() << paths.skip.toStdString();
    const RunResult r = RunAdjust(paths.given, {}, paths.options);
    paths.undo.reset();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(static_cast<int>(r.records.size()), paths.rows);
    int ok = 0;
    for (const auto& [path, record] : r.records) {
        if (record.status == QLatin1String("ok")) {
            ++ok;
            continue;
        }
        EXPECT_EQ(record.status, QStringLiteral("not changed")) << path.toStdString();
        const QString prefix = QStringLiteral("Same file as ");
        const QString suffix = QStringLiteral("; not changed again.");
        ASSERT_TRUE(record.message.startsWith(prefix) && record.message.endsWith(suffix))
            << path.toStdString() << ": " << record.message.toStdString();
        const QString first = record.message.mid(prefix.size(), record.message.size() -
                                                                    prefix.size() - suffix.size());
        ASSERT_TRUE(r.records.count(first)) << first.toStdString();
        EXPECT_EQ(r.records.at(first).status, QStringLiteral("ok")) << first.toStdString();
        EXPECT_LT(first, path) << "the earlier row is the one processed";
    }
    EXPECT_EQ(ok, paths.photos.size());
    for (const QString& photo : paths.photos)
        EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00")) << photo.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Paths, SamePhoto, ::testing::ValuesIn(SamePhotoCases()),
                         [](const ::testing::TestParamInfo<SamePhotoCase>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                          QStringLiteral("_"));
                             return name.toStdString();
                         });

// Only an executable file counts as the program on PATH: a folder named exiftool and a plain
// file of that name without execute permission, both earlier on PATH, are passed over.
TEST_F(Faults, ExifToolOnPathIsAnExecutableFileNotAFolderOrAPlainFile) {
    if (QFile::exists(testsupport::BinDir() + QStringLiteral("/exiftool")))
        GTEST_SKIP() << "an exiftool lies beside the library";
    const QString real = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    ASSERT_FALSE(real.isEmpty()) << "no exiftool installed";
    const QString photo = Photo(QStringLiteral("onpath/a.jpg"));
    const QString folderBin = dir.File(QStringLiteral("bin-folder"));
    const QString plainBin = dir.File(QStringLiteral("bin-plain"));
    QDir().mkpath(folderBin + QStringLiteral("/exiftool"));
    QDir().mkpath(plainBin);
    ASSERT_TRUE(
        testsupport::WriteFile(plainBin + QStringLiteral("/exiftool"), "#!/bin/sh\nexit 3\n"));
    ASSERT_TRUE(QFile::setPermissions(plainBin + QStringLiteral("/exiftool"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString path =
        folderBin + QLatin1Char(':') + plainBin + QLatin1Char(':') + QFileInfo(real).absolutePath();
    const RunResult r = RunAdjust({photo}, {QStringLiteral("PATH=") + path});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(r.records.count(photo));
    EXPECT_EQ(r.records.at(photo).status, QStringLiteral("ok"))
        << r.records.at(photo).message.toStdString();
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
}

// Another user who can write a photo's folder plants links where a new version used to be
// written beside it: one into a folder only root can enter, one to a file of root's. Run as
// root, nothing is written through them, and the photos are written.
TEST_F(Faults, LinksPlantedBesideAPhotoAreNeverFollowed) {
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString shared = NobodysFolder(dir.File(QStringLiteral("shared")));
    QDir().mkpath(dir.File(QStringLiteral("private")));
    ASSERT_EQ(chmod(QFile::encodeName(dir.File(QStringLiteral("private"))).constData(), 0700), 0);
    const QString secret = dir.File(QStringLiteral("private/secret.txt"));
    ASSERT_TRUE(testsupport::WriteFile(secret, "root's own"));
    const QString made = dir.File(QStringLiteral("private/made-through-a-link"));
    const QStringList photos = {Photo(QStringLiteral("shared/a.jpg")),
                                Photo(QStringLiteral("shared/b.jpg"))};
    // The photos are the other user's, as the folder is.
    for (const QString& photo : photos)
        ASSERT_EQ(chown(QFile::encodeName(photo).constData(), 65534, 65534), 0);
    const int planted = testsupport::RunAsNobody([&] {
        const bool ok =
            symlink(QFile::encodeName(made).constData(),
                    QFile::encodeName(photos[0] + QStringLiteral("_exiftool_tmp")).constData()) ==
                0 &&
            symlink(QFile::encodeName(secret).constData(),
                    QFile::encodeName(photos[1] + QStringLiteral("_exiftool_tmp")).constData()) ==
                0;
        return ok ? 0 : 1;
    });
    ASSERT_EQ(planted, 0);
    const RunResult r = RunAdjust({shared});
    ASSERT_TRUE(r.finished);
    for (const QString& photo : photos) {
        ASSERT_TRUE(r.records.count(photo)) << photo.toStdString();
        EXPECT_EQ(r.records.at(photo).status, QStringLiteral("ok"))
            << r.records.at(photo).message.toStdString();
        EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
    }
    EXPECT_FALSE(QFileInfo::exists(made)) << "a file was made through a planted link";
    EXPECT_EQ(testsupport::ReadFile(secret), QByteArray("root's own"));
}

// Another user plants links in a folder of theirs that root then walks: to a photo only root
// may change, and to a folder of root's. Neither is followed: each link is a row "not
// changed" that says where it leads, the run exits 0, and root's photos keep their dates.
// In the user's own folders a link is followed when asked (--follow-links), and a link
// handed over as a path always.
TEST_F(Faults, LinksMetInAWalkedFolderAreNotFollowedUnlessAsked) {
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString shared = NobodysFolder(dir.File(QStringLiteral("shared")));
    const QString own = Photo(QStringLiteral("shared/own.jpg"));
    ASSERT_EQ(chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    const QString rootsPhoto = Photo(QStringLiteral("private/root.jpg"));
    const QString rootsAlbum = dir.File(QStringLiteral("private/album"));
    const QString inAlbum = Photo(QStringLiteral("private/album/in.jpg"));
    ASSERT_EQ(chmod(QFile::encodeName(dir.File(QStringLiteral("private"))).constData(), 0700), 0);
    const int planted = testsupport::RunAsNobody([&] {
        const bool ok =
            symlink(QFile::encodeName(rootsPhoto).constData(),
                    QFile::encodeName(shared + QStringLiteral("/planted.jpg")).constData()) == 0 &&
            symlink(QFile::encodeName(rootsAlbum).constData(),
                    QFile::encodeName(shared + QStringLiteral("/album")).constData()) == 0;
        return ok ? 0 : 1;
    });
    ASSERT_EQ(planted, 0);
    RunResult r = RunAdjust({shared});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[own].status, QStringLiteral("ok"));
    for (const auto& [link, target] : {std::pair{QStringLiteral("/planted.jpg"), rootsPhoto},
                                       std::pair{QStringLiteral("/album"), rootsAlbum}}) {
        const Record& record = r.records[shared + link];
        EXPECT_EQ(record.status, QStringLiteral("not changed")) << link.toStdString();
        EXPECT_EQ(record.message, QStringLiteral("Link not followed: ") + target);
    }
    EXPECT_EQ(ReadCaptureDate(rootsPhoto), QByteArray("2014:07:04 10:00:00"));
    EXPECT_EQ(ReadCaptureDate(inAlbum), QByteArray("2014:07:04 10:00:00"));

    // The user's own folder, with links to the user's own photos elsewhere.
    const QString mine = dir.File(QStringLiteral("mine"));
    const QString elsewhere = Photo(QStringLiteral("elsewhere/far.jpg"));
    const QString alsoElsewhere = Photo(QStringLiteral("elsewhere/album/near.jpg"));
    QDir().mkpath(mine);
    Symlink(QStringLiteral("../elsewhere/far.jpg"), mine + QStringLiteral("/far.jpg"));
    Symlink(QStringLiteral("../elsewhere/album"), mine + QStringLiteral("/album"));
    r = RunAdjust({mine}, {}, {QStringLiteral("--follow-links")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.records[mine + QStringLiteral("/far.jpg")].status, QStringLiteral("ok"));
    EXPECT_EQ(r.records[mine + QStringLiteral("/album/near.jpg")].status, QStringLiteral("ok"));
    EXPECT_EQ(ReadCaptureDate(elsewhere), QByteArray("2014:07:04 11:00:00"));
    EXPECT_EQ(ReadCaptureDate(alsoElsewhere), QByteArray("2014:07:04 11:00:00"));
    r = RunAdjust({mine + QStringLiteral("/far.jpg")});
    EXPECT_EQ(r.records[mine + QStringLiteral("/far.jpg")].status, QStringLiteral("ok"));
    EXPECT_EQ(ReadCaptureDate(elsewhere), QByteArray("2014:07:04 12:00:00"));
}

// Tessel's own state folder lies in the home it is asked to walk: its journals, and photos
// left there, are never listed nor changed, through the walk or through a link followed to
// it; the photos of the home are changed.
TEST_F(Faults, AWalkOfAHomeNeverListsTheStateFolder) {
    const QString home = dir.File(QStringLiteral("home"));
    const QStringList env = {QStringLiteral("HOME=") + home, QStringLiteral("XDG_STATE_HOME=")};
    const QString photo = Photo(QStringLiteral("home/Pictures/p.jpg"));
    // A first run keeps its journal in the state folder.
    ASSERT_EQ(RunAdjust({photo}, env).exitCode, 0);
    const QString state = home + QStringLiteral("/.local/state/tessel");
    ASSERT_TRUE(QFileInfo(state + QStringLiteral("/journal")).isDir());
    const QStringList kept = {Photo(QStringLiteral("home/.local/state/tessel/kept.jpg")),
                              Photo(QStringLiteral("home/.local/state/tessel/journal/kept.jpg"))};
    Symlink(state, home + QStringLiteral("/state-link"));
    for (const QStringList& options :
         {QStringList{}, QStringList{QStringLiteral("--follow-links")}}) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const RunResult r = RunAdjust({home}, env, options);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const auto& [path, record] : r.records)
            EXPECT_FALSE(path.startsWith(state)) << path.toStdString();
        EXPECT_EQ(r.records.count(home + QStringLiteral("/state-link")),
                  options.isEmpty() ? 1u : 0u);
        EXPECT_EQ(r.records.at(photo).status, QStringLiteral("ok"));
    }
    EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 13:00:00"));
    for (const QString& path : kept)
        EXPECT_EQ(ReadCaptureDate(path), QByteArray("2014:07:04 10:00:00")) << path.toStdString();
}

// A pipe named like a photo, and a link handed over that leads to a device, fail with the
// same reason in every action and in its preview, without being opened.
TEST_F(Faults, PipesAndDevicesFailWithOneReasonInEveryAction) {
    const QString pipe = dir.File(QStringLiteral("pipe.jpg"));
    const QString zero = dir.File(QStringLiteral("zero.jpg"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    Symlink(QStringLiteral("/dev/zero"), zero);
    const QStringList actions[] = {
        {QStringLiteral("set"), QStringLiteral("--time"), QStringLiteral("08:30")},
        {QStringLiteral("copy-to-created"), QStringLiteral("--modified")},
        {QStringLiteral("copy-file-date")},
        {QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h")},
    };
    for (const QStringList& action : actions) {
        for (const bool preview : {false, true}) {
            SCOPED_TRACE(action.join(QLatin1Char(' ')).toStdString() +
                         (preview ? " --dry-run" : ""));
            QStringList arguments =
                QStringList{QStringLiteral("--batch")} + action +
                QStringList{QStringLiteral("--accept-risk"), QStringLiteral("--report"),
                            QStringLiteral("json"), pipe, zero};
            if (preview)
                arguments << QStringLiteral("--dry-run");
            const RunResult r = BatchProcess(arguments).Finish();
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 1);
            for (const QString& path : {pipe, zero}) {
                ASSERT_TRUE(r.records.count(path)) << path.toStdString();
                EXPECT_EQ(r.records.at(path).status,
                          preview ? QStringLiteral("would fail") : QStringLiteral("failed"));
                EXPECT_EQ(r.records.at(path).message, NotRegular);
            }
        }
    }
}

// A photo whose path is longer than the system takes (PATH_MAX) is still found by the walk,
// which goes through each folder's descriptor, and fails with the system's reason in a run
// and in a preview, untouched.
TEST_F(Faults, PathsLongerThanTheSystemTakesSayFileNameTooLong) {
    const QString top = dir.File(QStringLiteral("long"));
    QDir().mkpath(top);
    const QByteArray bytes = testsupport::ReadFile(Photo(QStringLiteral("source.jpg")));
    // Folders of 200 characters, made one inside the other through their descriptors.
    const QString name(200, QLatin1Char('d'));
    int fd = open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QString path = top;
    while (path.size() <= PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, QFile::encodeName(name).constData(), 0755), 0);
        const int inner =
            openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE((fd = inner), 0);
        path += QLatin1Char('/') + name;
    }
    const int file = openat(fd, "p.jpg", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    close(file);
    path += QStringLiteral("/p.jpg");
    const auto contents = [&] {
        QByteArray now(bytes.size() + 1, '\0');
        const int in = openat(fd, "p.jpg", O_RDONLY | O_CLOEXEC);
        const ssize_t n = in < 0 ? -1 : read(in, now.data(), static_cast<size_t>(now.size()));
        if (in >= 0)
            close(in);
        return now.left(n < 0 ? 0 : n);
    };
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "run");
        const RunResult r = RunAdjust(
            {top}, {}, preview ? QStringList{QStringLiteral("--dry-run")} : QStringList{});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_EQ(r.records.size(), 1u);
        ASSERT_TRUE(r.records.count(path));
        EXPECT_EQ(r.records.at(path).status,
                  preview ? QStringLiteral("would fail") : QStringLiteral("failed"));
        EXPECT_EQ(r.records.at(path).message, QStringLiteral("File name too long"));
        EXPECT_EQ(contents(), bytes);
    }
    close(fd);
    // rm goes through descriptors too; the temporary folder's own removal would stop short.
    EXPECT_EQ(testsupport::Run({QStringLiteral("rm"), QStringLiteral("-rf"), top}), 0);
}

// A private photo (0600) in a folder everyone can read: while it is written, another user sees
// no new name beside it or in the shared temporary folder, and can't enter the folder where
// its new version is made.
TEST_F(Faults, NewVersionsOfPrivatePhotosCanNotBeSeenByOthers) {
    ASSERT_EQ(chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    QDir().mkpath(dir.File(QStringLiteral("tmp")));
    ASSERT_EQ(chmod(QFile::encodeName(dir.File(QStringLiteral("tmp"))).constData(), 01777), 0);
    const QString state = dir.File(QStringLiteral("state"));
    QStringList photos;
    for (int i = 0; i < 20; ++i) {
        photos.push_back(Photo(QStringLiteral("photos/p%1.jpg").arg(i)));
        ASSERT_EQ(chmod(QFile::encodeName(photos.back()).constData(), 0600), 0);
    }
    const std::vector<std::string> watched = {
        QFile::encodeName(dir.File(QStringLiteral("photos"))).toStdString(),
        QFile::encodeName(dir.File(QStringLiteral("tmp"))).toStdString()};
    const std::string work =
        QFile::encodeName(state + QStringLiteral("/tessel/work")).toStdString();
    const std::string stop = QFile::encodeName(dir.File(QStringLiteral("stop"))).toStdString();
    // As nobody, in a process of its own started before the run: every name that turns up in
    // the watched folders, and every time the folder of new versions could be entered.
    const auto names = [](const std::string& folder) {
        std::set<std::string> found;
        if (DIR* d = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(d))
                found.insert(entry->d_name);
            closedir(d);
        }
        return found;
    };
    const pid_t watcher = fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        std::vector<std::set<std::string>> known;
        for (const std::string& folder : watched)
            known.push_back(names(folder));
        int seen = 0;
        while (access(stop.c_str(), F_OK) != 0) {
            for (std::size_t i = 0; i < watched.size(); ++i)
                for (const std::string& name : names(watched[i]))
                    seen += known[i].insert(name).second ? 1 : 0;
            if (access(work.c_str(), X_OK) == 0)
                ++seen;
        }
        _exit(seen > 99 ? 99 : seen);
    }
    const RunResult r = RunAdjust({dir.File(QStringLiteral("photos"))},
                                  {QStringLiteral("XDG_STATE_HOME=") + state,
                                   QStringLiteral("TMP=") + dir.File(QStringLiteral("tmp")),
                                   QStringLiteral("LC_ALL=C")});
    ASSERT_TRUE(testsupport::WriteFile(QFile::decodeName(stop.c_str()), ""));
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "names seen by another user";
    for (const QString& photo : photos) {
        ASSERT_TRUE(r.records.count(photo));
        EXPECT_EQ(r.records.at(photo).status, QStringLiteral("ok"));
    }
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(state + QStringLiteral("/tessel")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Under the C locale, as from cron, names with letters outside ASCII are written, and nothing
// is made in the shared temporary folder.
TEST_F(Faults, CLocaleWritesOtherLettersWithoutTheSharedTemporaryFolder) {
    QDir().mkpath(dir.File(QStringLiteral("tmp")));
    const QString tmp = dir.File(QStringLiteral("tmp"));
    const QStringList photos = {Photo(QString::fromUtf8("locale/写真.jpg")),
                                Photo(QString::fromUtf8("locale/café.jpg")),
                                Photo(QString::fromUtf8("locale/Ærø.jpg"))};
    const RunResult r = RunAdjust({dir.File(QStringLiteral("locale"))},
                                  {QStringLiteral("LC_ALL=C"), QStringLiteral("LANG=C"),
                                   QStringLiteral("TMP=") + tmp, QStringLiteral("TMPDIR=") + tmp});
    ASSERT_TRUE(r.finished);
    for (const QString& photo : photos) {
        ASSERT_TRUE(r.records.count(photo)) << photo.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.records.at(photo).status, QStringLiteral("ok"));
        EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 11:00:00"));
    }
    EXPECT_TRUE(QDir(tmp).isEmpty());
}

// Three runs at once over the same photos: each run's shift reaches every photo, none is lost.
// Half of the photos are written in place, half by ExifTool.
TEST_F(Faults, RunsAtOnceNeverLoseAnUpdate) {
    QStringList photos;
    for (int i = 0; i < 80; ++i)
        photos.push_back(Photo(QStringLiteral("together/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                               "2014:07:04 10:00:00", i % 2 == 0));
    std::vector<std::unique_ptr<BatchProcess>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::make_unique<BatchProcess>(
            AdjustArguments({dir.File(QStringLiteral("together"))})));
    for (auto& run : runs) {
        const RunResult r = run->Finish();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    for (const QString& photo : photos)
        EXPECT_EQ(ReadCaptureDate(photo), QByteArray("2014:07:04 13:00:00")) << photo.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
