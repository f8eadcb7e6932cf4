#pragma once

#include <sys/stat.h>

#include <QString>

namespace platform {

// Why this process could not write the file at path now, as the system would say it when the
// file is opened for writing: EROFS on read-only media, EACCES without write permission,
// EPERM for an immutable file, or the error of looking at the path; 0 when it could. Asked
// with the process's effective ids, as an open would be (root may write a read-only file).
[[nodiscard]] int WriteAccessError(const QString& path);

// Why this process could not read the file at path now, as the system would say it when the
// file is opened for reading: EACCES without read permission, or the error of looking at the
// path; 0 when it could. Asked with the process's effective ids, as an open would be.
[[nodiscard]] int ReadAccessError(const QString& path);

// WriteAccessError, or EPERM where the file's times could not be set to chosen dates: only
// its owner (or root) may do that, whoever may write it.
[[nodiscard]] int TimesAccessError(const QString& path);

// Keeps a file's last-access time across reads that must leave no trace, such as those of a
// preview: noted when made, put back when destroyed where the reads moved it.
//
// Reading a file moves its access time (on most mounts once after each change and then once
// a day), and ExifTool opens and reads the files itself, so the reads can't be made with
// O_NOATIME. Putting the time back moves the file's change time, which nobody can set, so it
// is done only where the reads moved the access time, and only while the file's contents
// and its other times are as they were when noted (nobody else wrote it in between). Only
// the file's owner (or root) may put a time back; for others the access time stays moved.
// The file is held open (O_PATH) while the object lives, so the time goes back to the file
// that was read, whatever is renamed over its path meanwhile.
class AccessTimeKeeper {
public:
    explicit AccessTimeKeeper(const QString& path);
    ~AccessTimeKeeper();
    AccessTimeKeeper(const AccessTimeKeeper&) = delete;
    AccessTimeKeeper& operator=(const AccessTimeKeeper&) = delete;

private:
    int m_fd = -1;
    struct stat m_before {};
};

} // namespace platform
