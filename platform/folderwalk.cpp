/*
 * Walks a folder tree through open descriptors instead of growing paths. Open starts from a path;
 * from there List names the entries, and OpenChild, LinkText and LeadsToFolder look them up
 * relative to the held descriptor, so renaming a folder higher up does not lead the walk
 * elsewhere. Each WalkFolder owns its descriptor and remembers the folder's identity, which
 * IsAtOrBelow compares up the chain of parents.
 */
#include "folderwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// With O_DIRECTORY, opening anything but a folder fails at once, so a named pipe can't make the
// walk wait.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// Gives Link only for a mode read without following links.
EntryKind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

} // namespace

// Takes over fd and closes it on failure. A negative fd means the open just failed and errno still
// holds the reason, so no other call may come between the two.
std::optional<WalkFolder> WalkFolder::FromDescriptor(int fd, int& error) {
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        return std::nullopt;
    }
    return WalkFolder(fd, FolderIdentity{st.st_dev, st.st_ino});
}

std::optional<WalkFolder> WalkFolder::Open(const QString& path, int& error) {
    const QByteArray native = NativePath(path);
    if (native.isEmpty()) {
        error = ENOENT;
        return std::nullopt;
    }
    return FromDescriptor(open(native.constData(), FolderFlags), error);
}

// The identity is copied, but the source loses its descriptor and can no longer be used for
// lookups.
WalkFolder::WalkFolder(WalkFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_identity(other.m_identity) {}

WalkFolder& WalkFolder::operator=(WalkFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_identity = other.m_identity;
    }
    return *this;
}

WalkFolder::~WalkFolder() {
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<std::vector<WalkEntry>> WalkFolder::List(int& error) const {
    // A descriptor of its own for the listing, which reads from its own position and is
    // closed with the listing; this one stays for looking at the entries.
    const int listFd = openat(m_fd, ".", FolderFlags);
    if (listFd < 0) {
        error = errno;
        return std::nullopt;
    }
    DIR* dir = fdopendir(listFd);
    // On success the listing owns listFd and closedir closes it; only after a failure must it be
    // closed here.
    if (!dir) {
        error = errno;
        close(listFd);
        return std::nullopt;
    }
    // Without search permission nothing in the folder can be looked at or entered: every
    // entry is then taken as a file, whose row says so.
    const bool searchable = faccessat(m_fd, ".", X_OK, 0) == 0;
    std::vector<WalkEntry> entries;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        EntryKind kind = EntryKind::Other;
        if (searchable) {
            switch (entry->d_type) {
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            case DT_LNK:
                kind = EntryKind::Link;
                break;
            case DT_UNKNOWN: {
                // File systems that don't tell in the listing: one look at the entry itself.
                struct stat st {};
                // If the look fails, for instance because the entry has just been removed, it
                // stays Other.
                if (fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    kind = KindOfMode(st.st_mode);
                break;
            }
            default:
                break;
            }
        }
        entries.push_back({PathFromNative(QByteArray(entry->d_name)), kind});
        // readdir returns null both at the end and on failure, and only errno tells them apart. A
        // failed fstatat above may have set it, which would turn a normal end into an error.
        errno = 0;
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) {
        error = readError;
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end(), [](const WalkEntry& a, const WalkEntry& b) {
        const int byCase = a.name.compare(b.name, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a.name < b.name;
    });
    return entries;
}

// Without followLink, a name that is a link fails to open, even if it was still a folder when List
// saw it.
std::optional<WalkFolder> WalkFolder::OpenChild(const QString& name, bool followLink,
                                                int& error) const {
    const QByteArray native = NativePath(name);
    return FromDescriptor(
        openat(m_fd, native.constData(), FolderFlags | (followLink ? 0 : O_NOFOLLOW)), error);
}

std::optional<QString> WalkFolder::LinkText(const QString& name) const {
    const QByteArray native = NativePath(name);
    QByteArray target(256, '\0');
    for (;;) {
        const ssize_t n =
            readlinkat(m_fd, native.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0)
            return std::nullopt;
        // readlinkat cuts a long text without saying so, so only a result shorter than the buffer
        // is known to be whole. The buffer grows from 256 bytes by fours up to 262,144, after
        // which the link is given up.
        if (n < target.size()) {
            target.truncate(n);
            return PathFromNative(target);
        }
        // Cut short: a longer buffer, as long as the text may be.
        if (target.size() > (1 << 16))
            return std::nullopt;
        target.resize(target.size() * 4);
    }
}

bool WalkFolder::IsAtOrBelow(const FolderIdentity& folder) const {
    if (m_identity == folder)
        return true;
    // Climbs by opening ".." again and again: from /a/b/c with /a as the folder, it looks at b,
    // then finds a. A parent that can't be opened ends the climb with false.
    int fd = openat(m_fd, "..", FolderFlags);
    FolderIdentity last = m_identity;
    // The root is its own parent; the bound only guards against a tree that never ends.
    for (int level = 0; fd >= 0 && level < 4096; ++level) {
        struct stat st {};
        if (fstat(fd, &st) != 0)
            break;
        const FolderIdentity here{st.st_dev, st.st_ino};
        if (here == folder) {
            close(fd);
            return true;
        }
        if (here == last)
            break;
        last = here;
        // The parent is opened through the current folder, so that one may be closed only
        // afterwards.
        const int up = openat(fd, "..", FolderFlags);
        close(fd);
        fd = up;
    }
    if (fd >= 0)
        close(fd);
    return false;
}

// Follows links, so a link to a folder counts, while a dangling link or a failed look gives false.
bool WalkFolder::LeadsToFolder(const QString& name) const {
    struct stat st {};
    return fstatat(m_fd, NativePath(name).constData(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform
