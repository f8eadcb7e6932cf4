#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    [[nodiscard]] QString Path() const { return m_dir.path(); }
    [[nodiscard]] QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Sets TZ for the scope of a test and restores it after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();

private:
    std::optional<QByteArray> m_old;
};

// Points the settings store at a folder of its own for the scope of a test.
class ScopedSettings {
public:
    ScopedSettings();
    ~ScopedSettings();
    [[nodiscard]] QString Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// Runs body in a child process as the user nobody, without root's powers; returns the
// child's exit code (body's result), or -1 when the child could not run.
int RunAsNobody(const std::function<int()>& body);

// Sets a file's modified and accessed times (seconds since 1970).
bool SetUnixTimes(const QString& path, long long accessed, long long modified);

// An NTFS image mounted with ntfs-3g for the scope of a test. Available() is false (with a
// reason) where FUSE or ntfs-3g is missing.
class NtfsMount {
public:
    NtfsMount();
    ~NtfsMount();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("mnt")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// A small ext4 image mounted through a loop device for the scope of a test (root only), made
// with the mkfs.ext4 options given: {"-I", "128"} gives inodes too small to keep birth times.
// Available() is false (with a reason) where the image can't be made or mounted.
class Ext4Mount {
public:
    explicit Ext4Mount(const QStringList& mkfsOptions = {});
    ~Ext4Mount();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("mnt")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// A read-only view of a folder for the scope of a test: a bind mount, then made read-only
// (root only). Available() is false (with a reason) where that can't be done.
class ReadOnlyView {
public:
    explicit ReadOnlyView(const QString& folder);
    ~ReadOnlyView();
    [[nodiscard]] bool Available() const { return m_mounted; }
    [[nodiscard]] const QString& Reason() const { return m_reason; }
    [[nodiscard]] QString Path() const { return m_dir.File(QStringLiteral("view")); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    QString m_reason;
};

// Runs a program from an argument vector and waits; its exit code, or -1. Its standard output
// and error, together, go to output.
int Run(const QStringList& argv, QByteArray* output = nullptr);
// The same with arguments given as bytes, for names that are not UTF-8.
int RunNative(std::vector<QByteArray> argv, QByteArray* output = nullptr);

// The folder of the built programs and libraries.
QString BinDir();
// The folder of committed test fixtures.
QString FixturesDir();

// Polls every 5 ms until done() holds, for at most bound; the last answer of done().
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace testsupport
