/*
 * Wraps the Linux calls that tell what a path is, list a folder, and read or write a file's times.
 * Text paths become bytes through NativePath before a call, and names from the system come back
 * through PathFromNative. Times go through OpenedFile: Open picks a descriptor for the purpose,
 * ReadTimes works with either kind, and WriteTimes needs one opened for writing. CreationAttribute
 * decides for reading, writing and the question of support alike where a changeable creation time
 * is kept, so the three agree.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QFile>

#include "nativepath.h"
#include "syserror.h"

namespace platform {

namespace {

constexpr const char* NtfsCreationAttribute = "system.ntfs_crtime";
constexpr const char* CifsCreationAttribute = "user.cifs.creationtime";

// An attribute of an open file. A descriptor opened only to look the path up (O_PATH) can't
// be asked for attributes directly; its /proc link leads to the same file.
ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size) {
    const ssize_t n = fgetxattr(fd, name, value, size);
    // Only EBADF, the answer for an O_PATH descriptor, leads to the second try. Other failures,
    // such as a missing attribute, go back as -1 with errno set.
    if (n >= 0 || errno != EBADF)
        return n;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return getxattr(link, name, value, size);
}

// Accepts the attribute only when exactly eight bytes come back. A missing or shorter one gives
// nullopt, and so does a longer one, since it doesn't fit the buffer and the call fails. The bytes
// are taken as little-endian.
std::optional<FileTime> ReadCreationAttribute(int fd, const char* name) {
    std::uint64_t value = 0;
    const ssize_t n = GetAttribute(fd, name, &value, sizeof value);
    if (n != static_cast<ssize_t>(sizeof value))
        return std::nullopt;
    return static_cast<FileTime>(le64toh(value));
}

// Only the kernel's SMB client keeps user.cifs.creationtime for the server's creation date;
// on any other file system an attribute of that name is anybody's, and no creation date.
bool IsSmbShare(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return false;
    // Only the low 32 bits count, because f_type may be signed: 0xFF534D42 sign-extended to
    // 0xFFFFFFFFFF534D42 would not equal the constant.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
    return type == CIFS_SUPER_MAGIC || type == SMB2_SUPER_MAGIC;
}

// The attribute through which this file's creation time is kept and changed; nullptr where
// the file system offers none.
const char* CreationAttribute(int fd) {
    // Support is found by reading: an attribute counts only when this file has it now with a full
    // value.
    if (ReadCreationAttribute(fd, NtfsCreationAttribute))
        return NtfsCreationAttribute;
    if (IsSmbShare(fd) && ReadCreationAttribute(fd, CifsCreationAttribute))
        return CifsCreationAttribute;
    return nullptr;
}

// Expects the type already cut to 32 bits. A type not listed gives an empty string.
QString FileSystemName(unsigned long type) {
    switch (type) {
    case EXT4_SUPER_MAGIC:
        return QStringLiteral("ext4"); // ext2 and ext3 have the same mark
    case BTRFS_SUPER_MAGIC:
        return QStringLiteral("btrfs");
    case XFS_SUPER_MAGIC:
        return QStringLiteral("xfs");
    case F2FS_SUPER_MAGIC:
        return QStringLiteral("f2fs");
    case TMPFS_MAGIC:
        return QStringLiteral("tmpfs");
    case OVERLAYFS_SUPER_MAGIC:
        return QStringLiteral("overlayfs");
    case NFS_SUPER_MAGIC:
        return QStringLiteral("NFS");
    case MSDOS_SUPER_MAGIC:
        return QStringLiteral("FAT");
    case EXFAT_SUPER_MAGIC:
        return QStringLiteral("exFAT");
    case FUSE_SUPER_MAGIC:
        return QStringLiteral("FUSE");
    case ISOFS_SUPER_MAGIC:
        return QStringLiteral("ISO 9660");
    case UDF_SUPER_MAGIC:
        return QStringLiteral("UDF");
    case SQUASHFS_MAGIC:
        return QStringLiteral("squashfs");
    case 0x2fc12fc1UL:
        return QStringLiteral("zfs");
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        return QStringLiteral("SMB");
    default:
        return {};
    }
}

} // namespace

// The one conversion between file-system bytes and paths (nativepath.h), in Qt's types.
QByteArray NativePath(const QString& path) {
    const std::string bytes = NativeFromUtf16(std::u16string_view(
        reinterpret_cast<const char16_t*>(path.utf16()), static_cast<std::size_t>(path.size())));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString PathFromNative(const QByteArray& bytes) {
    const std::u16string path = Utf16FromNative(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
}

std::optional<FileAttributes> GetFileAttributes(const QString& path) {
    struct stat st {};
    const QByteArray native = NativePath(path);
    if (native.isEmpty()) {
        // No system call has failed at this point, so errno is set by hand: a nullopt from here
        // must come with a cause.
        errno = ENOENT;
        return std::nullopt;
    }
    if (stat(native.constData(), &st) != 0)
        return std::nullopt;
    FileAttributes a;
    a.directory = S_ISDIR(st.st_mode);
    a.regular = S_ISREG(st.st_mode);
    a.special = !a.directory && !a.regular;
    // Looks at the permission bits alone: mode 0444 counts as read-only and 0644 does not,
    // whichever user the process runs as.
    a.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // Without a slash lastIndexOf gives -1, and mid(0) is then the whole name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    a.hidden = path.mid(slash + 1).startsWith(QLatin1Char('.'));
    return a;
}

QString CleanPath(const QString& path) {
    if (path.isEmpty())
        return path;
    constexpr QChar Separator = QLatin1Char('/');
    const bool absolute = path.startsWith(Separator);
    // The kept names are views into path; no text is copied until the result is put together.
    QList<QStringView> kept;
    for (const QStringView name : QStringView(path).split(Separator)) {
        if (name.isEmpty() || name == u".")
            continue;
        if (name == u"..") {
            // A ".." takes back a real name but not an earlier ".." that had to stay.
            // "../x/../../y" keeps "..", adds and drops "x", then keeps a second ".." and "y",
            // which gives "../../y".
            if (!kept.isEmpty() && kept.back() != u"..") {
                kept.pop_back();
                continue;
            }
            if (absolute)
                continue; // the root's ".." is the root
        }
        kept.push_back(name);
    }
    QString cleaned;
    cleaned.reserve(path.size());
    for (const QStringView name : kept) {
        // An absolute path gets a separator before each name, a relative one only between names,
        // so none is left at the end.
        if (absolute || !cleaned.isEmpty())
            cleaned += Separator;
        cleaned += name;
    }
    if (cleaned.isEmpty())
        return absolute ? QString(Separator) : QStringLiteral(".");
    return cleaned;
}

QString AbsoluteCleanPath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return CleanPath(path);
    // Given a null buffer, the C library allocates one as long as the path needs; it has to go
    // back through free.
    char* current = getcwd(nullptr, 0);
    if (!current)
        return CleanPath(path);
    const QString folder = PathFromNative(QByteArray(current));
    std::free(current);
    return CleanPath(folder + QLatin1Char('/') + path);
}

std::optional<FileIdentity> GetFileIdentity(const QString& path) {
    struct stat st {};
    if (stat(NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// When the path leads to something other than a folder, stat has succeeded, so errno does not
// explain the nullopt.
std::optional<FolderIdentity> GetFolderIdentity(const QString& path) {
    struct stat st {};
    if (stat(NativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

namespace {

// Both GetFileStamp overloads end here, so a stamp taken by path and one taken from a descriptor
// can be compared.
std::optional<FileStamp> StampOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    constexpr std::int64_t Ns = 1'000'000'000;
    // The seconds are widened to 64 bits before they are multiplied: 2 s and 5 ns become
    // 2,000,000,005.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t(st.st_mtim.tv_sec) * Ns + st.st_mtim.tv_nsec,
                     std::int64_t(st.st_ctim.tv_sec) * Ns + st.st_ctim.tv_nsec};
}

} // namespace

std::optional<FileStamp> GetFileStamp(const QString& path) {
    struct stat st {};
    if (stat(NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

std::optional<FileStamp> GetFileStamp(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

std::optional<std::vector<QString>> ListFolder(const QString& folder, int* error) {
    DIR* dir = opendir(NativePath(folder).constData());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::vector<QString> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.push_back(PathFromNative(QByteArray(entry->d_name)));
    }
    // Saved before closedir, which may change errno itself.
    const int readError = errno;
    closedir(dir);
    // A listing that broke off is dropped whole, so a caller never takes part of a folder for all
    // of it.
    if (readError != 0) {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    // The case-sensitive second comparison separates names such as "A" and "a". Without it they
    // would count as equal, and std::sort promises no order for equal elements.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int byCase = a.compare(b, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
}

timespec TimespecFromFileTime(FileTime time) {
    const std::int64_t seconds = UnixSecondsFromFileTime(time);
    // The seconds were rounded down, so the rest is never negative, even before 1970. One tick
    // before 1970 gives -1 s and a rest of 9,999,999 ticks, thus 999,999,900 ns.
    const FileTime rest = time - (seconds + UnixEpochInFileTimeSeconds) * TicksPerSecond;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

std::optional<OpenedFile> OpenedFile::Open(const QString& path, Purpose purpose, int& error) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty()) {
        error = ENOENT;
        return std::nullopt;
    }
    if (purpose == Purpose::ReadTimes) {
        // Only looked up: no access to the contents is asked for, and nothing is opened
        // that could wait (a named pipe) or act (a device).
        const int fd = open(native.constData(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return std::nullopt;
        }
        return OpenedFile(fd);
    }
    // O_NONBLOCK: opening a named pipe must never wait for a writer.
    int fd = open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EISDIR) {
        // A folder can't be opened for writing, so O_RDWR failed with EISDIR. Write permission is
        // asked for separately, and a read-only descriptor then serves for setting the times.
        if (access(native.constData(), W_OK) != 0) {
            error = errno;
            return std::nullopt;
        }
        fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    return OpenedFile(fd);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
OpenedFile::OpenedFile(OpenedFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    // Without this check, moving an object to itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (m_fd >= 0)
        close(m_fd);
}

bool OpenedFile::ReadTimes(FileTimes& times, int& error) const {
    struct statx sx {};
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, which also works for one
    // opened with O_PATH.
    if (statx(m_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) !=
        0) {
        error = errno;
        return false;
    }
    // statx gives the device number in two parts. Joined, it compares equal to the st_dev that
    // GetFileIdentity stores.
    times.identity =
        FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)};
    times.lastAccessExact =
        timespec{static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
    times.lastWriteExact =
        timespec{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
    // File times count 100 ns steps, so 123,456,789 ns become 1,234,567 ticks and the last 89 ns
    // are lost. The exact fields above keep them.
    times.lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    times.lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // The caller may pass in a used object; an old creation time must not survive where this file
    // has none.
    times.creation.reset();
    // The attribute goes before the birth time because it is the one WriteTimes changes. The birth
    // time counts only when stx_mask says the file system filled it in.
    if (const char* attribute = CreationAttribute(m_fd))
        times.creation = ReadCreationAttribute(m_fd, attribute);
    else if (sx.stx_mask & STATX_BTIME)
        times.creation = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return true;
}

bool OpenedFile::CanChangeCreationTime() const {
    return CreationAttribute(m_fd) != nullptr;
}

bool OpenedFile::WriteTimes(const TimesToWrite& times, QString& reason) const {
    reason.clear();
    // The creation time goes first, so a file system that refuses it leaves the other two times
    // untouched.
    if (times.creation) {
        const char* attribute = CreationAttribute(m_fd);
        if (!attribute) {
            reason = CreationTimeNotChangeableText();
            return false;
        }
        const FileTime creation = *times.creation;
        // Rounds down to a whole second, for times before 1601 too: 12,345,678 becomes 10,000,000,
        // and -1 becomes -10,000,000. A plain remainder would round negative times up.
        const FileTime whole =
            times.exactCreation
                ? creation
                : creation - (creation % TicksPerSecond + TicksPerSecond) % TicksPerSecond;
        const std::uint64_t value = htole64(static_cast<std::uint64_t>(whole));
        // Unlike GetAttribute, this has no way round through /proc: a descriptor opened for
        // ReadTimes fails here with EBADF.
        if (fsetxattr(m_fd, attribute, &value, sizeof value, 0) != 0) {
            reason = SystemErrorText(errno);
            return false;
        }
    }
    if (!times.lastAccess && !times.lastWrite)
        return true;
    timespec ts[2]{};
    // futimens expects the access time first and the write time second. UTIME_OMIT in the
    // nanoseconds tells it to leave that time alone.
    ts[0] = times.lastAccess.value_or(timespec{0, UTIME_OMIT});
    ts[1] = times.lastWrite.value_or(timespec{0, UTIME_OMIT});
    if (futimens(m_fd, ts) != 0) {
        reason = SystemErrorText(errno);
        return false;
    }
    return true;
}

QString CreationTimeNotChangeableText() {
    return QStringLiteral("The file system does not allow changing the creation date.");
}

std::optional<CreationDateSupport> GetCreationDateSupport(const QString& path) {
    int error = 0;
    // Opening for reading times needs no write access, so the answer is also given for files this
    // process may not change.
    const auto file = OpenedFile::Open(path, OpenedFile::Purpose::ReadTimes, error);
    if (!file) {
        // Open reports through its argument, while callers of this function look at errno.
        errno = error;
        return std::nullopt;
    }
    struct statfs fs {};
    if (fstatfs(file->Descriptor(), &fs) != 0)
        return std::nullopt;
    CreationDateSupport support;
    support.changeable = file->CanChangeCreationTime();
    support.fileSystem = FileSystemName(static_cast<unsigned long>(fs.f_type) & 0xffffffffUL);
    return support;
}

} // namespace platform
