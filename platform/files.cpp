#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QFile>

#include "nativepath.h"
#include "syserror.h"

namespace platform {

namespace {

constexpr const char* NtfsCreationAttribute = "system.ntfs_crtime";
constexpr const char* CifsCreationAttribute = "user.cifs.creationtime";

std::optional<FileTime> ReadCreationAttribute(int fd, const char* name) {
    std::uint64_t value = 0;
    const ssize_t n = fgetxattr(fd, name, &value, sizeof value);
    if (n != static_cast<ssize_t>(sizeof value))
        return std::nullopt;
    return static_cast<FileTime>(le64toh(value));
}

const char* ChangeableCreationAttribute(int fd) {
    for (const char* name : {NtfsCreationAttribute, CifsCreationAttribute}) {
        if (ReadCreationAttribute(fd, name))
            return name;
    }
    return nullptr;
}

} // namespace

// The one conversion between file-system bytes and paths (nativepath.h), in Qt's types.
QByteArray NativePath(const QString& path) {
    const std::string bytes =
        NativeFromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(path.utf16()),
                                            static_cast<std::size_t>(path.size())));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString PathFromNative(const QByteArray& bytes) {
    const std::u16string path =
        Utf16FromNative(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
}

std::optional<FileAttributes> GetFileAttributes(const QString& path) {
    struct stat st{};
    const QByteArray native = NativePath(path);
    if (native.isEmpty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (stat(native.constData(), &st) != 0)
        return std::nullopt;
    FileAttributes a;
    a.directory = S_ISDIR(st.st_mode);
    a.regular = S_ISREG(st.st_mode);
    a.special = !a.directory && !a.regular;
    a.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    a.hidden = path.mid(slash + 1).startsWith(QLatin1Char('.'));
    return a;
}

QString CleanPath(const QString& path) {
    if (path.isEmpty())
        return path;
    constexpr QChar Separator = QLatin1Char('/');
    const bool absolute = path.startsWith(Separator);
    QList<QStringView> kept;
    for (const QStringView name : QStringView(path).split(Separator)) {
        if (name.isEmpty() || name == u".")
            continue;
        if (name == u"..") {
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
    char* current = getcwd(nullptr, 0);
    if (!current)
        return CleanPath(path);
    const QString folder = PathFromNative(QByteArray(current));
    std::free(current);
    return CleanPath(folder + QLatin1Char('/') + path);
}

std::optional<FileIdentity> GetFileIdentity(const QString& path) {
    struct stat st{};
    if (stat(NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FolderIdentity> GetFolderIdentity(const QString& path) {
    struct stat st{};
    if (stat(NativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

namespace {

std::optional<FileStamp> StampOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    constexpr std::int64_t kNs = 1'000'000'000;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                     std::int64_t(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

} // namespace

std::optional<FileStamp> GetFileStamp(const QString& path) {
    struct stat st{};
    if (stat(NativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return StampOf(st);
}

std::optional<FileStamp> GetFileStamp(int fd) {
    struct stat st{};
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
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int byCase = a.compare(b, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
}

std::optional<std::vector<FolderEntry>> ListFolderEntries(const QString& folder, int* error) {
    const QByteArray native = NativePath(folder);
    DIR* dir = opendir(native.constData());
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    // Without search permission the attributes of the entries can't be read: the caller
    // then finds out so, as for any entry whose kind the listing doesn't give.
    const bool searchable = access(native.constData(), X_OK) == 0;
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::optional<bool> directory;
        if (searchable && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
            directory = entry->d_type == DT_DIR;
        entries.push_back({PathFromNative(QByteArray(entry->d_name)), directory});
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const int byCase = a.name.compare(b.name, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a.name < b.name;
    });
    return entries;
}

std::optional<OpenedFile> OpenedFile::Open(const QString& path, int& error) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty()) {
        error = ENOENT;
        return std::nullopt;
    }
    // O_NONBLOCK: opening a named pipe must never wait for a writer.
    int fd = open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EISDIR) {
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

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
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
    struct statx sx{};
    if (statx(m_fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0) {
        error = errno;
        return false;
    }
    times.lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    times.lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    if (auto t = ReadCreationAttribute(m_fd, NtfsCreationAttribute))
        times.creation = *t;
    else if (auto c = ReadCreationAttribute(m_fd, CifsCreationAttribute))
        times.creation = *c;
    else if (sx.stx_mask & STATX_BTIME)
        times.creation = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else
        times.creation = times.lastWrite;
    return true;
}

bool OpenedFile::CanChangeCreationTime() const { return ChangeableCreationAttribute(m_fd); }

bool OpenedFile::WriteTimes(const FileTimes& times, bool setCreation, QString& reason) const {
    reason.clear();
    if (setCreation) {
        const char* attribute = ChangeableCreationAttribute(m_fd);
        if (!attribute) {
            reason = CreationTimeNotChangeableText();
            return false;
        }
        // Whole seconds, as for the other two times.
        const FileTime whole = times.creation - (times.creation % TicksPerSecond + TicksPerSecond) % TicksPerSecond;
        const std::uint64_t value = htole64(static_cast<std::uint64_t>(whole));
        if (fsetxattr(m_fd, attribute, &value, sizeof value, 0) != 0) {
            reason = SystemErrorText(errno);
            return false;
        }
    }
    timespec ts[2]{};
    ts[0].tv_sec = static_cast<time_t>(UnixSecondsFromFileTime(times.lastAccess));
    ts[1].tv_sec = static_cast<time_t>(UnixSecondsFromFileTime(times.lastWrite));
    if (futimens(m_fd, ts) != 0) {
        reason = SystemErrorText(errno);
        return false;
    }
    return true;
}

QString CreationTimeNotChangeableText() {
    return QStringLiteral("The file system does not allow changing the creation date.");
}

} // namespace platform
