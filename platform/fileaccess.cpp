/*
 * Tells whether a file may be written, read or given new times, as 0 or an errno value, and can
 * keep its access time unchanged while it is read. The checks ask the system without opening the
 * file, so an answer holds only for that moment and the later operation can still fail. An
 * AccessTimeKeeper must be created before the reading starts and outlive it, as its destructor
 * does the restoring.
 */
#include "fileaccess.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files.h"

namespace platform {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

int WriteAccessError(const QString& path) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty())
        return ENOENT;
    struct statvfs fs {};
    if (statvfs(native.constData(), &fs) != 0)
        return errno;
    if (fs.f_flag & ST_RDONLY)
        return EROFS;
    // AT_EACCESS tests the effective user and group, as open does, not the real ones.
    if (faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

int ReadAccessError(const QString& path) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty())
        return ENOENT;
    return faccessat(AT_FDCWD, native.constData(), R_OK, AT_EACCESS) != 0 ? errno : 0;
}

int TimesAccessError(const QString& path) {
    if (const int error = WriteAccessError(path); error != 0)
        return error;
    struct stat st {};
    if (stat(NativePath(path).constData(), &st) != 0)
        return errno;
    const uid_t user = geteuid();
    // Write permission only allows setting the current time; chosen times need the owner or root.
    return user == 0 || user == st.st_uid ? 0 : EPERM;
}

AccessTimeKeeper::AccessTimeKeeper(const QString& path) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty())
        return;
    // O_PATH needs no read permission on the file, and the descriptor stays with this file even if
    // the path is renamed or replaced.
    m_fd = open(native.constData(), O_PATH | O_CLOEXEC);
    if (m_fd >= 0 && (fstat(m_fd, &m_before) != 0 || !S_ISREG(m_before.st_mode))) {
        close(m_fd);
        m_fd = -1;
    }
}

AccessTimeKeeper::~AccessTimeKeeper() {
    if (m_fd < 0)
        return;
    struct stat now {};
    // Restores only when nothing but the access time moved; a file changed meanwhile keeps its new
    // times.
    if (fstat(m_fd, &now) == 0 && !SameTime(now.st_atim, m_before.st_atim) &&
        SameTime(now.st_mtim, m_before.st_mtim) && SameTime(now.st_ctim, m_before.st_ctim) &&
        now.st_size == m_before.st_size) {
        // A descriptor opened only to look the path up can't be given to futimens; its /proc
        // link leads to the same file.
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_fd);
        // UTIME_OMIT leaves the modification time alone, and flags of 0 make the call follow the
        // link to the file.
        const timespec times[2] = {m_before.st_atim, timespec{0, UTIME_OMIT}};
        (void)utimensat(AT_FDCWD, link, times, 0);
    }
    close(m_fd);
}

} // namespace platform
