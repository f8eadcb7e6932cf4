/*
 * Gives this process a locked folder of its own for files in progress, and lets a later start find
 * the folders of processes that have ended. The state folder comes from the environment, and the
 * folders from there down to the work folder are checked one by one before a session folder is
 * made in it. An flock on the session folder is the sign of life: the kernel drops it with the
 * process, so whoever can take it knows that the owner is gone. The session record is shared by
 * the threads and read under its mutex, except in the exit handler.
 */
#include "privatefolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "files.h"
#include "syserror.h"

namespace platform {

namespace {

constexpr char WorkName[] = "work";
constexpr char SessionPrefix[] = "s-";

// A variable that is unset or holds a relative path is passed over, so the result is absolute or
// empty. XDG_STATE_HOME=/data/state gives /data/state/tessel; callers must treat empty as having
// no state folder.
QByteArray StateFolderBytes() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return QByteArray(state) + "/tessel";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return QByteArray(home) + "/.local/state/tessel";
    return {};
}

// Makes every missing folder of path (mode 0700 for the ones made here).
bool MakeFolders(const QByteArray& path) {
    // Starting at index 1 skips the root slash: for /a/b/c the loop makes /a and /a/b, and the
    // last mkdir makes /a/b/c.
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        if (mkdir(path.left(slash).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    return mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

struct Session {
    std::mutex lock;
    bool cleanUpAtExit = false;
    QString folder;
    int lockFd = -1; // held open, and so locked, until the process ends
};

// Made on first use, which comes before the exit handler is registered. Exit runs these in reverse
// order, so the handler still finds the session alive.
Session& TheSession() {
    static Session session;
    return session;
}

// The caller passes errno by value, since building the text could change it. The two-argument
// arg() fills both places in one pass, so a path that contains %2 stays as it is.
QString FolderError(const QByteArray& path, int error) {
    return QStringLiteral("No private folder for new versions at %1: %2")
        .arg(PathFromNative(path), SystemErrorText(error));
}

} // namespace

QString StateFolder() {
    return PathFromNative(StateFolderBytes());
}

bool EnsurePrivateFolder(const QByteArray& path) {
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat looks at the name itself: a link to a folder is seen as a link and fails the S_ISDIR
    // test below.
    if (lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    // Reached only for a folder the user owns. Mode 0755 & 077 leaves 055, so an existing folder
    // that is too open is narrowed to 0700 and not refused.
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

namespace {

// The folders from the state folder down to path (path included), in that order; empty, with
// errno EINVAL, when path is not the state folder or inside it.
std::vector<QByteArray> StateFoldersDownTo(const QByteArray& path) {
    const QByteArray state = StateFolderBytes();
    // The added slash keeps out neighbours that merely begin alike: with /s/tessel as the state
    // folder, /s/tessel2 is refused.
    if (state.isEmpty() || !(path == state || path.startsWith(state + '/'))) {
        errno = EINVAL;
        return {};
    }
    std::vector<QByteArray> folders{state};
    // For /s/tessel/work/a this adds /s/tessel/work, and the full path follows after the loop. A
    // trailing slash makes the loop add the last folder itself, so it is not added twice.
    for (qsizetype slash = path.indexOf('/', state.size() + 1); slash != -1;
         slash = path.indexOf('/', slash + 1))
        folders.push_back(path.left(slash));
    if (path != state && !path.endsWith('/'))
        folders.push_back(path);
    return folders;
}

} // namespace

bool MakePrivateStateFolder(const QByteArray& path) {
    const std::vector<QByteArray> folders = StateFoldersDownTo(path);
    if (folders.empty())
        return false;
    const qsizetype above = folders.front().lastIndexOf('/');
    if (above > 0 && !MakeFolders(folders.front().left(above)))
        return false;
    // Outermost first: each folder has passed its check before the next one is made inside it.
    for (const QByteArray& folder : folders)
        if (!EnsurePrivateFolder(folder))
            return false;
    return true;
}

bool IsOwnStateFolder(const QByteArray& path) {
    const std::vector<QByteArray> folders = StateFoldersDownTo(path);
    for (const QByteArray& folder : folders) {
        struct stat st {};
        if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return false;
    }
    // An empty list skips the loop, so a path outside the state folder must be turned into false
    // here.
    return !folders.empty();
}

std::optional<QString> PrivateWorkFolder(QString& error) {
    Session& session = TheSession();
    // Held to the end, so threads that ask at the same time get the same folder and not one each.
    std::lock_guard guard(session.lock);
    if (!session.folder.isEmpty()) {
        // Still the folder this process made and locked? One removed meanwhile (the state
        // folder cleaned up while Tessel runs) is replaced by a new one, never looked for again.
        struct stat named {};
        struct stat held {};
        // The name alone proves nothing, since another folder may have taken it. Device and inode
        // are compared with the open descriptor, which also keeps the old inode number from being
        // reused.
        if (lstat(NativePath(session.folder).constData(), &named) == 0 && S_ISDIR(named.st_mode) &&
            fstat(session.lockFd, &held) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return session.folder;
        close(session.lockFd);
        session.lockFd = -1;
        session.folder.clear();
    }
    const QByteArray state = StateFolderBytes();
    if (state.isEmpty()) {
        error = QStringLiteral(
            "No private folder for new versions: neither XDG_STATE_HOME nor HOME is set");
        return std::nullopt;
    }
    const QByteArray work = state + '/' + WorkName;
    if (!MakePrivateStateFolder(work)) {
        error = FolderError(work, errno);
        return std::nullopt;
    }
    // mkdtemp writes the chosen letters over the six X in this buffer and makes the folder with
    // mode 0700.
    QByteArray name = work + '/' + SessionPrefix + "XXXXXX";
    if (!mkdtemp(name.data())) {
        error = FolderError(work, errno);
        return std::nullopt;
    }
    // An flock belongs to the open file description, so a program started with a copy of this
    // descriptor would keep the folder locked after we end. O_CLOEXEC prevents that.
    const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The text is built first because close and rmdir may change errno.
        error = FolderError(name, errno);
        if (fd >= 0)
            close(fd);
        rmdir(name.constData());
        return std::nullopt;
    }
    session.lockFd = fd;
    session.folder = PathFromNative(name);
    // An empty folder goes at exit; one that still holds something (a write to finish)
    // stays for the next start.
    if (!session.cleanUpAtExit) {
        session.cleanUpAtExit = true;
        // Registered once, but it reads the folder at exit, so it acts on the latest one. rmdir
        // refuses a folder that is not empty.
        std::atexit([] { rmdir(NativePath(TheSession().folder).constData()); });
    }
    return session.folder;
}

// The source is left with -1, so its destructor does not close the descriptor and release the lock
// that has moved here.
EndedWorkFolder::EndedWorkFolder(EndedWorkFolder&& other) noexcept
    : m_path(std::move(other.m_path)), m_lockFd(std::exchange(other.m_lockFd, -1)) {}

EndedWorkFolder::~EndedWorkFolder() {
    if (m_lockFd >= 0)
        close(m_lockFd);
}

void EndedWorkFolder::Remove() {
    RemoveTree(NativePath(m_path));
}

std::vector<EndedWorkFolder> ClaimEndedWorkFolders() {
    std::vector<EndedWorkFolder> claimed;
    const QByteArray state = StateFolderBytes();
    if (state.isEmpty())
        return claimed;
    const QByteArray work = state + '/' + WorkName;
    if (!IsOwnStateFolder(work))
        return claimed;
    DIR* dir = opendir(work.constData());
    if (!dir)
        return claimed;
    QString own;
    {
        // Only the copy needs the mutex. A session folder locked after this point is still passed
        // over below, because flock conflicts between separate opens even within one process.
        std::lock_guard guard(TheSession().lock);
        own = TheSession().folder;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, SessionPrefix, std::strlen(SessionPrefix)) != 0)
            continue;
        const QByteArray path = work + '/' + entry->d_name;
        if (PathFromNative(path) == own)
            continue;
        // A plain file or a link with a matching name fails to open here and is skipped.
        const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock of a running process holds; that of an ended one went with it. The
        // descriptor stays open (and the folder locked) until it is removed.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        claimed.emplace_back(PathFromNative(path), fd);
    }
    closedir(dir);
    return claimed;
}

void RemoveTree(const QByteArray& path) {
    // FTW_DEPTH reports a folder after its contents, so rmdir finds it empty; FTW_PHYS reports a
    // link itself, so unlink removes the link and not its target. Returning 0 keeps the walk going
    // when one entry can't be removed. 16 limits the descriptors nftw holds open.
    nftw(
        path.constData(),
        [](const char* name, const struct stat*, int type, FTW*) {
            if (type == FTW_DP || type == FTW_D)
                rmdir(name);
            else
                unlink(name);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace platform
