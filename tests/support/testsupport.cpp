#include "testsupport.h"

#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "platform/filetime.h"

namespace testsupport {

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tsltest-XXXXXX")) {
    m_dir.setAutoRemove(true);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ"))
        m_old = QByteArray(old);
    setenv("TZ", tz, 1);
    platform::ReloadTimeZone();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_old)
        setenv("TZ", m_old->constData(), 1);
    else
        unsetenv("TZ");
    platform::ReloadTimeZone();
}

ScopedSettings::ScopedSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.Path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.Path());
    setenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.Path()).constData(), 1);
}

ScopedSettings::~ScopedSettings() = default;

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int RunAsNobody(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 && geteuid() == 0)
            _exit(120);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(121);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool SetUnixTimes(const QString& path, long long accessed, long long modified) {
    timespec ts[2]{};
    ts[0].tv_sec = static_cast<time_t>(accessed);
    ts[1].tv_sec = static_cast<time_t>(modified);
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

int Run(const QStringList& argv, QByteArray* output) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(QFile::encodeName(a));
    return RunNative(std::move(bytes), output);
}

int RunNative(std::vector<QByteArray> bytes, QByteArray* output) {
    // Plain fork and exec: QProcess's helper threads hide the main thread's locks from
    // ThreadSanitizer in the threaded tests.
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    QByteArray collected;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            collected.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NtfsMount::NtfsMount() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        m_reason = QStringLiteral("FUSE (/dev/fuse) is not available here");
        return;
    }
    const QString image = m_dir.File(QStringLiteral("ntfs.img"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024)) {
        m_reason = QStringLiteral("cannot create the image file");
        return;
    }
    f.close();
    QByteArray out;
    if (Run({QStringLiteral("/usr/sbin/mkntfs"), QStringLiteral("-F"), QStringLiteral("-Q"),
             QStringLiteral("-q"), image},
            &out) != 0) {
        m_reason = QStringLiteral("mkntfs failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    QDir().mkpath(Path());
    if (Run({QStringLiteral("ntfs-3g"), image, Path()}, &out) != 0) {
        m_reason = QStringLiteral("ntfs-3g could not mount the image: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
}

NtfsMount::~NtfsMount() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

Ext4Mount::Ext4Mount(const QStringList& mkfsOptions) {
    if (geteuid() != 0) {
        m_reason = QStringLiteral("mounting an image needs root");
        return;
    }
    const QString image = m_dir.File(QStringLiteral("ext4.img"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(8 * 1024 * 1024)) {
        m_reason = QStringLiteral("cannot create the image file");
        return;
    }
    f.close();
    QByteArray out;
    if (Run(QStringList{QStringLiteral("/usr/sbin/mkfs.ext4"), QStringLiteral("-q"),
                        QStringLiteral("-F")} +
                mkfsOptions + QStringList{image},
            &out) != 0) {
        m_reason = QStringLiteral("mkfs.ext4 failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    QDir().mkpath(Path());
    if (Run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop"), image, Path()},
            &out) != 0) {
        m_reason = QStringLiteral("the image could not be mounted: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
}

Ext4Mount::~Ext4Mount() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

ReadOnlyView::ReadOnlyView(const QString& folder) {
    if (geteuid() != 0) {
        m_reason = QStringLiteral("a bind mount needs root");
        return;
    }
    QDir().mkpath(Path());
    QByteArray out;
    if (Run({QStringLiteral("mount"), QStringLiteral("--bind"), folder, Path()}, &out) != 0) {
        m_reason = QStringLiteral("mount --bind failed: ") + QString::fromLocal8Bit(out);
        return;
    }
    m_mounted = true;
    if (Run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,bind,ro"),
             Path()},
            &out) != 0) {
        m_reason = QStringLiteral("the bind mount could not be made read-only: ") +
                   QString::fromLocal8Bit(out);
        Run({QStringLiteral("umount"), Path()});
        m_mounted = false;
    }
}

ReadOnlyView::~ReadOnlyView() {
    if (m_mounted)
        Run({QStringLiteral("umount"), Path()});
}

QString BinDir() {
    const char* dir = std::getenv("TSL_BIN_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString FixturesDir() { return QStringLiteral(TSL_TEST_FIXTURES); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace testsupport
