#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "filetime.h"

namespace platform {

// Paths are QStrings; they reach the file system as UTF-8 bytes. Bytes of a name that are
// not valid UTF-8 travel as the lone surrogates U+DC80..U+DCFF and come back unchanged.
// The same conversion as Utf16FromNative and NativeFromUtf16 (nativepath.h).
[[nodiscard]] QByteArray NativePath(const QString& path);
[[nodiscard]] QString PathFromNative(const QByteArray& bytes);

// What the design calls the file attributes of a path (links followed).
struct FileAttributes {
    bool directory = false;
    bool regular = false;
    bool special = false;  // pipe, socket or device: reading it may never end
    bool readOnly = false; // no write permission bit for anyone
    bool hidden = false;   // name starts with a dot
};
// nullopt (and errno set) when the path's attributes can't be read.
[[nodiscard]] std::optional<FileAttributes> GetFileAttributes(const QString& path);

// The path as its text alone says: empty names and "." dropped, each ".." takes away the
// name before it ("/a//b/./../c" is "/a/c"), without looking at links, as a file manager
// means such a path. An absolute path stays absolute ("/.." is "/"); a relative one keeps
// the ".." it can't resolve ("a/../.." is ".."), and becomes "." when nothing is left. No
// separator at the end but for "/"; "" stays "". The other characters stay as they are, so
// the lone surrogates of names that are not UTF-8 survive.
[[nodiscard]] QString CleanPath(const QString& path);
// A relative path put after the current folder (read with NativePath's conversion), then
// cleaned; an absolute one only cleaned. A relative path stays relative, only cleaned, when
// the current folder can't be read.
[[nodiscard]] QString AbsoluteCleanPath(const QString& path);

// Which file a path leads to (links followed): two paths with the same identity reach the
// same file, whether through links, hard links, bind mounts or names like "a/../b".
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
// nullopt (and errno set) when the path can't be looked at.
[[nodiscard]] std::optional<FileIdentity> GetFileIdentity(const QString& path);

// A folder's identity, to notice a folder reached again while a tree is walked.
using FolderIdentity = FileIdentity;
// nullopt when the path is no folder or can't be looked at.
[[nodiscard]] std::optional<FolderIdentity> GetFolderIdentity(const QString& path);

// What a regular file looks like from outside (links followed): which file it is, its size
// and the times of its last change of contents and of anything. Equal stamps taken at two
// moments mean the file was, as far as the system tells, not written in between.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// nullopt when the path is not a regular file or can't be looked at.
[[nodiscard]] std::optional<FileStamp> GetFileStamp(const QString& path);
// The stamp of an open file; nullopt when it is not a regular file or can't be looked at.
[[nodiscard]] std::optional<FileStamp> GetFileStamp(int fd);

// The names in a folder, "." and ".." left out, hidden names included, sorted by name
// ignoring letter case (names equal but for case keep a fixed, case-sensitive order).
// nullopt, with the errno value in *error, when the folder can't be listed.
[[nodiscard]] std::optional<std::vector<QString>> ListFolder(const QString& folder,
                                                             int* error = nullptr);

struct FileTimes {
    // nullopt where the file system keeps no creation time for the file: it is never the
    // last-write time in disguise.
    std::optional<FileTime> creation;
    FileTime lastAccess = 0;
    FileTime lastWrite = 0;
    // The last-access and last-write times to the nanosecond, as the file system keeps them.
    timespec lastAccessExact{};
    timespec lastWriteExact{};
    // Which file the times are of.
    FileIdentity identity;
};

// The times WriteTimes changes; a time left unset stays exactly as it is, nanoseconds
// included.
struct TimesToWrite {
    std::optional<FileTime> creation;
    std::optional<timespec> lastAccess;
    std::optional<timespec> lastWrite;
    // The creation time as it is, fractions of a second included (a time put back as it was),
    // rather than in whole seconds as a date chosen by the user comes.
    bool exactCreation = false;
};

// A file time as the system's time stamps count it (whole seconds and nanoseconds).
[[nodiscard]] timespec TimespecFromFileTime(FileTime time);

// A path opened for its times. For reading them the path is only looked up (O_PATH): no
// read or write access is needed, read-only media and read-only files show their times, and
// a named pipe or a device is never opened. For writing them a file is opened for reading
// and writing, a folder when it may be written to. Closed when destroyed.
class OpenedFile {
public:
    enum class Purpose { ReadTimes, WriteTimes };

    // nullopt with the errno value in error when the path can't be opened so.
    [[nodiscard]] static std::optional<OpenedFile> Open(const QString& path, Purpose purpose,
                                                        int& error);

    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    // The creation time comes from ntfs-3g's system.ntfs_crtime, on a Windows or Samba share
    // from the SMB client's user.cifs.creationtime, and otherwise from the birth time; where
    // none is known there is none. A user.cifs.creationtime attribute on any other file
    // system is nobody's creation time and is ignored.
    [[nodiscard]] bool ReadTimes(FileTimes& times, int& error) const;

    // Writes the times that are set and leaves the others exactly as they are. With a
    // creation time, that is written first where the file system lets it be changed; where
    // it can't be, nothing is written and reason says why (CreationTimeNotChangeableText).
    // reason holds the system's text for any other failure. The creation time is written
    // in whole seconds, as the other two come.
    [[nodiscard]] bool WriteTimes(const TimesToWrite& times, QString& reason) const;

    // True when the creation time of this file can be changed.
    [[nodiscard]] bool CanChangeCreationTime() const;

    [[nodiscard]] int Descriptor() const { return m_fd; }

private:
    explicit OpenedFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The text shown when a file system keeps no changeable creation date.
QString CreationTimeNotChangeableText();

// What the file system that holds a path (a file or a folder, links followed) offers for
// creation dates: whether they can be changed there, and the file system's usual name
// ("ext4", "btrfs", "xfs", "tmpfs"...) where it is a known one, empty otherwise.
struct CreationDateSupport {
    bool changeable = false;
    QString fileSystem;
};
// nullopt (and errno set) when the path can't be looked at.
[[nodiscard]] std::optional<CreationDateSupport> GetCreationDateSupport(const QString& path);

} // namespace platform
