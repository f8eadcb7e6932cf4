#include "photowrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <QCryptographicHash>

#include "platform/codepage.h"
#include "platform/privatefolder.h"
#include "platform/product.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace {

constexpr char RecordSuffix[] = ".pending";
constexpr char RecordMagic[] = "tessel-pending 2";
constexpr char OldRecordMagic[] = "tessel-pending 1";
constexpr std::size_t CopyBuffer = 1 << 20; // a whole number of pages
constexpr std::size_t PageSize = 4096;
constexpr qsizetype PageHashBytes = 16;

constexpr char ChangedText[] =
    "The file changed while its new version was made; it was left as it was.";
constexpr char AsItWasText[] = "; the file was left as it was";
constexpr char MidwayText[] =
    "Writing the new version into the file failed midway: %s; the write is kept and will be "
    "finished at the next start of " TSL_PRODUCT_NAME;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }

private:
    int m_fd;
};

// For the fault tests: with TSL_TEST_KILL_AFTER_BYTES=N in the environment, this process kills
// itself (SIGKILL, as a crash or a power loss would end it) once N bytes of new versions have
// gone into photos; 0 kills it as soon as the record of a write is durable. The instant is
// exact, where a kill from outside falls wherever the machine's load puts it.
std::atomic<long long> g_killBudget{[] {
    bool ok = false;
    const long long bytes = qEnvironmentVariable("TSL_TEST_KILL_AFTER_BYTES").toLongLong(&ok);
    return ok && bytes >= 0 ? bytes : -1LL;
}()};

// The part of size bytes that may be written before the kill; kills at once when none.
std::size_t BytesBeforeKill(std::size_t size) {
    const long long budget = g_killBudget.load();
    if (budget < 0)
        return size;
    if (budget == 0)
        kill(getpid(), SIGKILL);
    const std::size_t allowed = std::min<std::size_t>(size, static_cast<std::size_t>(budget));
    g_killBudget.store(budget - static_cast<long long>(allowed));
    return allowed;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Takes an advisory lock, waiting through signals that interrupt the wait.
bool LockFile(int fd, bool wait) {
    while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reads up to size bytes at offset, through signals; the count read, or -1 with errno set.
ssize_t ReadAt(int fd, char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Writes the new version (size bytes of from) over the photo (to, oldSize bytes so far), then
// cuts the photo at size and makes it durable. Only the pages that change are written: those
// in changed (the old pages that differ from the new version) and those reaching past the old
// size. So the photo's times move only once a page that matters is written, and a start
// after a kill can tell the file as it was from the file written again by someone else.
// 0 or the errno value of the failing step.
int CopyInto(int from, int to, off_t size, off_t oldSize,
             const std::map<std::uint64_t, QByteArray>& changed) {
    const std::unique_ptr<char[]> buffer(new char[CopyBuffer]);
    const auto writes = [&](std::uint64_t page) {
        // A page whose new bytes reach past the old end is written whole.
        return changed.count(page) != 0 ||
               std::min<off_t>(static_cast<off_t>((page + 1) * PageSize), size) > oldSize;
    };
    const std::uint64_t pages = (static_cast<std::uint64_t>(size) + PageSize - 1) / PageSize;
    for (std::uint64_t page = 0; page < pages;) {
        if (!writes(page)) {
            ++page;
            continue;
        }
        // A run of pages to write, at most a buffer long.
        std::uint64_t end = page + 1;
        while (end < pages && end - page < CopyBuffer / PageSize && writes(end))
            ++end;
        const off_t offset = static_cast<off_t>(page * PageSize);
        const std::size_t length = static_cast<std::size_t>(
            std::min<off_t>(static_cast<off_t>((end - page) * PageSize), size - offset));
        const ssize_t n = ReadAt(from, buffer.get(), length, offset);
        if (n < 0 || static_cast<std::size_t>(n) != length)
            return n < 0 ? errno : EIO;
        const std::size_t allowed = BytesBeforeKill(length);
        if (!WriteAll(to, buffer.get(), allowed, offset))
            return errno;
        if (allowed < length)
            BytesBeforeKill(1); // the budget is spent: the end comes here
        page = end;
    }
    // A file of the right size is not cut: some file systems (FAT through FUSE) refuse to cut
    // a file at its own size.
    struct stat st {};
    if (fstat(to, &st) != 0 || (st.st_size != size && ftruncate(to, size) != 0) ||
        fdatasync(to) != 0)
        return errno;
    return 0;
}

// Reserves the blocks the file needs to hold size bytes, without changing its size or bytes.
// 0, EOPNOTSUPP where the file system can't reserve without writing, or the errno value.
int ReserveRoom(int fd, off_t size) {
    if (size <= 0)
        return 0;
    while (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        if (errno == EINTR)
            continue;
        return errno == ENOSYS ? EOPNOTSUPP : errno;
    }
    return 0;
}

bool SyncFolder(const std::string& folder) {
    const Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && fsync(fd.Get()) == 0;
}

std::string Hex(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// What a record of a write under way says of one photo. The pages of the photo as it was
// that differ from its new version are kept as hashes, so that a later start can tell
// whether the photo is still in a state that this write left (as it was, complete, or the new
// version over the old up to some pages) or has been changed by someone else since.
struct Record {
    QByteArray path;     // the photo's path, file-system bytes
    std::string version; // name of the new version in the record's folder
    off_t oldSize = 0;
    off_t newSize = 0;
    std::int64_t modifiedNs = 0; // the photo's times when the record was made
    std::int64_t changedNs = 0;
    std::map<std::uint64_t, QByteArray> oldPages; // page index -> hash of the old page
    bool verifiable = true; // false for records of an older form, which keep no hashes
};

QByteArray PageHash(const char* data, std::size_t size) {
    return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)),
                                    QCryptographicHash::Blake2b_256)
        .left(PageHashBytes);
}

// The hashes of the pages of the photo (oldSize bytes) that are not the same bytes in the new
// version. 0, or the errno value of a failed read.
int HashChangedPages(int photo, off_t oldSize, int version, off_t newSize,
                     std::map<std::uint64_t, QByteArray>& pages) {
    const std::unique_ptr<char[]> a(new char[CopyBuffer]);
    const std::unique_ptr<char[]> b(new char[CopyBuffer]);
    for (off_t at = 0; at < oldSize; at += static_cast<off_t>(CopyBuffer)) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(CopyBuffer, oldSize - at));
        const ssize_t gotOld = ReadAt(photo, a.get(), want, at);
        if (gotOld < 0)
            return errno;
        if (static_cast<std::size_t>(gotOld) != want)
            return EIO; // shorter than it was a moment ago
        const std::size_t wantNew =
            at < newSize ? static_cast<std::size_t>(std::min<off_t>(CopyBuffer, newSize - at)) : 0;
        const ssize_t gotNew = wantNew ? ReadAt(version, b.get(), wantNew, at) : 0;
        if (gotNew < 0)
            return errno;
        for (std::size_t page = 0; page < want; page += PageSize) {
            const std::size_t length = std::min<std::size_t>(PageSize, want - page);
            const bool same = page + length <= static_cast<std::size_t>(gotNew) &&
                              std::memcmp(a.get() + page, b.get() + page, length) == 0;
            if (!same)
                pages.emplace(static_cast<std::uint64_t>(at + static_cast<off_t>(page)) / PageSize,
                              PageHash(a.get() + page, length));
        }
    }
    return 0;
}

// A record holds a block per photo of a write, after the first line:
//   photo <path as hex> <version name> <old size> <new size> <modified ns> <changed ns> <pages>
// followed by one line "<page index> <hash as hex>" per page kept.
bool WriteRecord(const std::string& recordPath, const std::vector<Record>& records) {
    std::string text = std::string(RecordMagic) + "\n";
    for (const Record& record : records) {
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, " %lld %lld %lld %lld %zu\n",
                      static_cast<long long>(record.oldSize),
                      static_cast<long long>(record.newSize),
                      static_cast<long long>(record.modifiedNs),
                      static_cast<long long>(record.changedNs), record.oldPages.size());
        text += "photo " + Hex(record.path) + " " + record.version + numbers;
        for (const auto& [index, hash] : record.oldPages)
            text += std::to_string(index) + " " + Hex(hash) + "\n";
    }
    const std::string temporary = recordPath + ".new";
    {
        const Fd fd(
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0 || !WriteAll(fd.Get(), text.data(), text.size(), 0) ||
            fsync(fd.Get()) != 0) {
            const int error = errno;
            unlink(temporary.c_str());
            errno = error;
            return false;
        }
    }
    if (rename(temporary.c_str(), recordPath.c_str()) != 0 || !SyncFolder(FolderOf(recordPath))) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

std::optional<std::vector<Record>> ParseRecord(const QList<QByteArray>& lines) {
    std::vector<Record> records;
    qsizetype at = 1;
    while (at < lines.size() - 1) {
        const QList<QByteArray> fields = lines[at++].split(' ');
        if (fields.size() != 8 || fields[0] != "photo")
            return std::nullopt;
        Record record;
        bool ok[6] = {};
        record.path = QByteArray::fromHex(fields[1]);
        record.version = fields[2].toStdString();
        record.oldSize = static_cast<off_t>(fields[3].toLongLong(&ok[0]));
        record.newSize = static_cast<off_t>(fields[4].toLongLong(&ok[1]));
        record.modifiedNs = fields[5].toLongLong(&ok[2]);
        record.changedNs = fields[6].toLongLong(&ok[3]);
        const qsizetype count = fields[7].toLongLong(&ok[4]);
        ok[5] = count >= 0 && count <= lines.size() - 1 - at;
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !ok[4] || !ok[5] || record.path.isEmpty() ||
            record.version.empty() || record.version.find('/') != std::string::npos ||
            record.oldSize < 0 || record.newSize < 0)
            return std::nullopt;
        for (qsizetype k = 0; k < count; ++k) {
            const QList<QByteArray> page = lines[at++].split(' ');
            bool indexOk = false;
            const std::uint64_t index = page.size() == 2 ? page[0].toULongLong(&indexOk) : 0;
            const QByteArray hash = page.size() == 2 ? QByteArray::fromHex(page[1]) : QByteArray();
            if (!indexOk || hash.size() != PageHashBytes)
                return std::nullopt;
            record.oldPages.emplace(index, hash);
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The records of earlier versions name the photo and its new version, but keep no hashes.
std::optional<std::vector<Record>> ParseOldRecord(const QList<QByteArray>& lines) {
    if (lines.size() < 7 || (lines.size() - 2) % 5 != 0)
        return std::nullopt;
    std::vector<Record> records;
    for (qsizetype at = 1; at + 5 < lines.size(); at += 5) {
        Record record;
        bool ok = false;
        record.newSize = static_cast<off_t>(lines[at + 2].toLongLong(&ok));
        record.version = lines[at + 3].toStdString();
        record.path = QByteArray::fromHex(lines[at + 4]);
        record.verifiable = false;
        if (!ok || record.version.empty() || record.version.find('/') != std::string::npos ||
            record.path.isEmpty())
            return std::nullopt;
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<std::vector<Record>> ReadRecord(const std::string& recordPath) {
    const Fd fd(open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        text.append(buffer, n);
    }
    const QList<QByteArray> lines = text.split('\n');
    // The text ends in a line feed: the last piece is empty.
    if (lines.size() < 2 || !lines.back().isEmpty())
        return std::nullopt;
    if (lines[0] == RecordMagic)
        return ParseRecord(lines);
    if (lines[0] == OldRecordMagic)
        return ParseOldRecord(lines);
    return std::nullopt;
}

std::atomic<unsigned> g_folderNumber{0};

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {
std::atomic<bool> g_anyOwner{false};

// Whether a file owned by owner, named by path, may be written when running as root: only
// where it belongs to the owner of its folder (or the folder is root's own), so that a link
// or a name planted in another user's folder can't steer root onto a file of someone else.
bool OwnerFitsFolder(const QByteArray& path, uid_t owner) {
    if (geteuid() != 0 || g_anyOwner.load())
        return true;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    struct stat st {};
    if (stat(folder.constData(), &st) != 0)
        return false;
    return st.st_uid == 0 || st.st_uid == owner;
}
} // namespace

void PhotoLock::AllowAnyOwner(bool allow) {
    g_anyOwner.store(allow);
}

QString PhotoLock::ErrorText(int error) {
    if (error == ForeignOwner)
        return QStringLiteral(
            "The file belongs to another user than its folder; as root, " TSL_PRODUCT_NAME
            " writes such a file only when asked (--any-owner).");
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<PhotoLock> PhotoLock::Acquire(const QString& path, bool wait, int& error) {
    const QByteArray native = platform::NativePath(path);
    // Not blocking on the open: a pipe or device is refused below, never waited on. Everything
    // after this open (ExifTool's reading included) goes through this descriptor, never the
    // path again, so a name swapped for another file meanwhile changes nothing.
    const int fd = open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    const auto fail = [fd, &error](int code) {
        close(fd);
        error = code;
        return std::nullopt;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    if (!OwnerFitsFolder(native, st.st_uid))
        return fail(ForeignOwner);
    if (!LockFile(fd, wait))
        return fail(errno);
    // Taken once the lock is held: whatever another Tessel wrote before is in it.
    const std::optional<platform::FileStamp> stamp = platform::GetFileStamp(fd);
    if (!stamp)
        return fail(errno != 0 ? errno : EINVAL);
    return PhotoLock(path, fd, *stamp);
}

std::string PhotoLock::DescriptorPath() const {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
}

PhotoLock::PhotoLock(PhotoLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_stamp(other.m_stamp) {
}

PhotoLock& PhotoLock::operator=(PhotoLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_stamp = other.m_stamp;
    }
    return *this;
}

PhotoLock::~PhotoLock() {
    if (m_fd >= 0)
        close(m_fd); // lets the lock go
}

void PhotoLock::PutModifiedTimeBack() const {
    const std::int64_t ns = m_stamp.modifiedNs;
    timespec modified{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    if (modified.tv_nsec < 0) {
        modified.tv_nsec += 1'000'000'000;
        --modified.tv_sec;
    }
    const timespec times[2] = {timespec{0, UTIME_OMIT}, modified};
    (void)futimens(m_fd, times);
}

bool PhotoLock::Unchanged() const {
    if (platform::GetFileStamp(m_fd) != m_stamp)
        return false;
    const std::optional<platform::FileStamp> atPath = platform::GetFileStamp(m_path);
    return atPath && atPath->device == m_stamp.device && atPath->inode == m_stamp.inode;
}

// ---------------------------------------------------------------------------------------------

std::optional<NewVersionFolder> NewVersionFolder::Make(std::string& error) {
    QString reason;
    const std::optional<QString> work = platform::PrivateWorkFolder(reason);
    if (!work) {
        error = reason.toStdString();
        return std::nullopt;
    }
    const std::string base = platform::NativePath(*work).toStdString() + "/w";
    for (;;) {
        const std::string path = base + std::to_string(++g_folderNumber);
        if (mkdir(path.c_str(), 0700) == 0)
            return NewVersionFolder(path);
        if (errno != EEXIST) {
            error = "No folder for the new version: " + ErrorText(errno);
            return std::nullopt;
        }
    }
}

NewVersionFolder::NewVersionFolder(NewVersionFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, std::string())) {}

NewVersionFolder::~NewVersionFolder() {
    if (m_path.empty())
        return;
    // A write that failed midway keeps its record and new version for the next start.
    if (DIR* dir = opendir(m_path.c_str())) {
        bool pending = false;
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            pending =
                pending || (name.size() > std::strlen(RecordSuffix) &&
                            name.substr(name.size() - std::strlen(RecordSuffix)) == RecordSuffix);
        }
        closedir(dir);
        if (pending)
            return;
    }
    platform::RemoveTree(QByteArray::fromStdString(m_path));
}

std::string NewVersionFolder::LinkTo(const PhotoLock& photo, const std::string& name) const {
    // ExifTool is a child of this process and runs as the same user: it may open this
    // process's descriptors by their names under /proc, and reaches the very file locked.
    const std::string link = m_path + "/" + name;
    if (symlink(photo.DescriptorPath().c_str(), link.c_str()) != 0)
        return {};
    return link;
}

std::string PathExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return {};
    return platform::NativePath(path.mid(dot + 1)).toStdString();
}

// ---------------------------------------------------------------------------------------------

void InstallNewVersions(std::vector<NewVersionInstall>& installs) {
    struct Ready {
        NewVersionInstall* install;
        Fd version;
        off_t size;
        int reserved;
    };
    std::vector<std::unique_ptr<Ready>> ready;
    std::vector<Record> records;
    for (NewVersionInstall& install : installs) {
        install.done = false;
        install.error.clear();
        std::unique_ptr<Ready> version(new Ready{
            &install, Fd(open(install.newVersion.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), 0,
            0});
        struct stat st {};
        if (version->version.Get() < 0 || fstat(version->version.Get(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            install.error = "The new version could not be read: " + ErrorText(errno) + AsItWasText;
            continue;
        }
        // The new version is whole on disk before any record says to put it into the photo.
        if (fsync(version->version.Get()) != 0) {
            install.error = "The new version could not be saved: " + ErrorText(errno) + AsItWasText;
            continue;
        }
        if (!install.photo->Unchanged()) {
            install.error = ChangedText;
            continue;
        }
        version->size = st.st_size;
        version->reserved = ReserveRoom(install.photo->Descriptor(), st.st_size);
        if (version->reserved != 0 && version->reserved != EOPNOTSUPP) {
            install.error =
                "No room for the new version: " + ErrorText(version->reserved) + AsItWasText;
            continue;
        }
        // The times as they are now that the room is taken, which a later start compares.
        const std::optional<platform::FileStamp> now =
            platform::GetFileStamp(install.photo->Descriptor());
        if (!now) {
            install.error = "The file could not be read: " + ErrorText(errno) + AsItWasText;
            continue;
        }
        Record record;
        record.path = platform::NativePath(install.photo->Path());
        record.version = NameOf(install.newVersion);
        record.oldSize = install.photo->Stamp().size;
        record.newSize = st.st_size;
        record.modifiedNs = now->modifiedNs;
        record.changedNs = now->changedNs;
        if (const int hashed =
                HashChangedPages(install.photo->Descriptor(), record.oldSize,
                                 version->version.Get(), record.newSize, record.oldPages);
            hashed != 0) {
            install.error = "The file could not be read: " + ErrorText(hashed) + AsItWasText;
            continue;
        }
        records.push_back(std::move(record));
        ready.push_back(std::move(version));
    }
    if (ready.empty())
        return;
    // One record for all of them, beside the new versions: from here on, a start after a
    // crash finishes every one of them.
    const std::string recordPath = ready.front()->install->newVersion + RecordSuffix;
    if (!WriteRecord(recordPath, records)) {
        const std::string error =
            "The write could not be recorded: " + ErrorText(errno) + AsItWasText;
        for (const auto& version : ready)
            version->install->error = error;
        return;
    }
    (void)BytesBeforeKill(0);
    std::vector<Record> brokenOff;
    for (std::size_t k = 0; k < ready.size(); ++k) {
        const auto& version = ready[k];
        NewVersionInstall& install = *version->install;
        const int fd = install.photo->Descriptor();
        const off_t oldSize = install.photo->Stamp().size;
        if (version->reserved == EOPNOTSUPP && version->size > oldSize) {
            // Without a way to reserve blocks, the file grows first (the record covers it).
            const int grown = posix_fallocate(fd, 0, version->size);
            if (grown != 0) {
                if (ftruncate(fd, oldSize) != 0) {
                    // Best effort: the missing room is what is reported.
                }
                (void)fdatasync(fd);
                install.error = "No room for the new version: " + ErrorText(grown) + AsItWasText;
                continue;
            }
        }
        if (const int copied =
                CopyInto(version->version.Get(), fd, version->size, oldSize, records[k].oldPages);
            copied != 0) {
            char text[512];
            std::snprintf(text, sizeof text, MidwayText, ErrorText(copied).c_str());
            install.error = text;
            brokenOff.push_back(records[k]);
            continue;
        }
        install.done = true;
        if (install.keepModified)
            install.photo->PutModifiedTimeBack();
    }
    // A write broken off midway keeps its part of the record and its new version for the next
    // start; the photos written, and those refused before their first byte changed, are
    // settled now.
    if (!brokenOff.empty() && brokenOff.size() != records.size() &&
        !WriteRecord(recordPath, brokenOff))
        return; // the whole record stays: a later start tells each photo's state by its bytes
    if (brokenOff.empty())
        unlink(recordPath.c_str());
    for (const auto& version : ready)
        if (std::none_of(brokenOff.begin(), brokenOff.end(), [&](const Record& r) {
                return r.version == NameOf(version->install->newVersion);
            }))
            unlink(version->install->newVersion.c_str());
}

void KillPointBeforeWrite(std::size_t size) {
    if (BytesBeforeKill(size) < size)
        kill(getpid(), SIGKILL);
}

bool InstallNewVersion(const PhotoLock& photo, const std::string& newVersion, std::string& error,
                       bool keepModified) {
    std::vector<NewVersionInstall> installs{{&photo, newVersion, false, {}, keepModified}};
    InstallNewVersions(installs);
    error = installs.front().error;
    return installs.front().done;
}

ExifToolResult WriteNewVersion(ExifToolBridge& bridge, const std::vector<std::string>& options,
                               const PhotoLock& photo, bool keepModified) {
    ExifToolResult result;
    const auto fail = [&result](ExifToolFailure failure, std::string text) {
        result.failure = failure;
        result.text = std::move(text);
        return result;
    };
    const std::string typePath = platform::WideToAnsi(photo.Path()).toStdString();
    if (!bridge.IsToolType(typePath))
        return fail(ExifToolFailure::NotGiven, {});
    std::string folderError;
    std::optional<NewVersionFolder> folder = NewVersionFolder::Make(folderError);
    if (!folder)
        return fail(ExifToolFailure::Refused, folderError);
    // ExifTool reads the photo through a link of ours (a name of plain ASCII, whatever the
    // photo's name) and writes the new version as a new file beside the link.
    const std::string extension = PathExtension(photo.Path());
    const std::string source = folder->LinkTo(photo, "in." + extension);
    if (source.empty())
        return fail(ExifToolFailure::Refused,
                    "No link to the file in the private folder: " + ErrorText(errno));
    const std::string newVersion = folder->Path() + "/new." + extension;
    // Named by ExifTool's own %e (the link's extension, so the same name): ExifTool refuses
    // some types (RIFF: WebP) when the output name's extension is given literally.
    std::string pattern;
    for (const char c : folder->Path())
        pattern += c == '%' ? std::string("%%") : std::string(1, c);
    std::vector<std::string> request{"-o", pattern + "/new.%e"};
    request.insert(request.end(), options.begin(), options.end());
    std::vector<std::string> toolPaths{source};
    result = bridge.WriteTagOfFiles(request, {typePath}, toolPaths);
    // ExifTool speaks of the link; the user knows the photo.
    const std::string photoPath = platform::NativePath(photo.Path()).toStdString();
    for (std::size_t at = result.text.find(source); at != std::string::npos;
         at = result.text.find(source, at + photoPath.size()))
        result.text.replace(at, source.size(), photoPath);
    if (!result.Succeeded())
        return result;
    struct stat st {};
    if (!ExifToolProtocol::ReportsFilesCreated(result.reply, 1) ||
        lstat(newVersion.c_str(), &st) != 0)
        return fail(ExifToolFailure::NotWritten, result.text + result.reply);
    std::string installError;
    if (!InstallNewVersion(photo, newVersion, installError, keepModified))
        return fail(ExifToolFailure::NotWritten, installError);
    return result;
}

// ---------------------------------------------------------------------------------------------

namespace {

// What a photo holds, against what an interrupted write of it could have left.
enum class PhotoState {
    AsItWas,       // every byte as before the write
    Complete,      // exactly the new version
    PartlyWritten, // each page either as before or as in the new version
    Changed,       // something else: another program wrote it since
};

// Compares the photo page by page with its new version and with the hashes of its old pages.
// errno value in error (and Changed) when the photo can't be read.
PhotoState StateOf(int photo, int version, const Record& record, int& error) {
    error = 0;
    struct stat st {};
    if (fstat(photo, &st) != 0) {
        error = errno;
        return PhotoState::Changed;
    }
    const off_t size = st.st_size;
    // The copy grows the file page by page up to the new size, and cuts it only at the end.
    const bool sizeFits = size == record.oldSize || size == record.newSize ||
                          (size > record.oldSize && size < record.newSize);
    if (!sizeFits)
        return PhotoState::Changed;
    bool allNew = size == record.newSize;
    bool allOld = size == record.oldSize;
    const std::unique_ptr<char[]> a(new char[CopyBuffer]);
    const std::unique_ptr<char[]> b(new char[CopyBuffer]);
    for (off_t at = 0; at < size; at += static_cast<off_t>(CopyBuffer)) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(CopyBuffer, size - at));
        const ssize_t got = ReadAt(photo, a.get(), want, at);
        if (got < 0 || static_cast<std::size_t>(got) != want) {
            error = got < 0 ? errno : EIO;
            return PhotoState::Changed;
        }
        const std::size_t wantNew =
            at < record.newSize
                ? static_cast<std::size_t>(std::min<off_t>(CopyBuffer, record.newSize - at))
                : 0;
        const ssize_t gotNew = wantNew ? ReadAt(version, b.get(), wantNew, at) : 0;
        if (gotNew < 0 || static_cast<std::size_t>(gotNew) != wantNew) {
            error = gotNew < 0 ? errno : EIO;
            return PhotoState::Changed;
        }
        for (std::size_t page = 0; page < want; page += PageSize) {
            const std::size_t length = std::min<std::size_t>(PageSize, want - page);
            const off_t offset = at + static_cast<off_t>(page);
            const char* bytes = a.get() + page;
            const bool isNew =
                page + length <= wantNew && std::memcmp(bytes, b.get() + page, length) == 0;
            // The old page: its bytes below the old size, nothing or zeros above it.
            const std::size_t oldPart =
                offset < record.oldSize ? static_cast<std::size_t>(std::min<off_t>(
                                              static_cast<off_t>(length), record.oldSize - offset))
                                        : 0;
            bool isOld = true;
            if (oldPart > 0) {
                const auto kept =
                    record.oldPages.find(static_cast<std::uint64_t>(offset) / PageSize);
                isOld = kept != record.oldPages.end()
                            ? PageHash(bytes, oldPart) == kept->second
                            : page + oldPart <= wantNew &&
                                  std::memcmp(bytes, b.get() + page, oldPart) == 0;
            }
            for (std::size_t k = oldPart; isOld && k < length; ++k)
                isOld = bytes[k] == 0;
            if (!isNew && !isOld)
                return PhotoState::Changed;
            allNew = allNew && isNew;
            allOld = allOld && isOld;
        }
    }
    if (allNew)
        return PhotoState::Complete;
    return allOld ? PhotoState::AsItWas : PhotoState::PartlyWritten;
}

// Moves a new version that was not put into its photo to the folder of kept versions, under
// the photo's name. The path it now has, or empty when it could not be moved.
std::string SetAside(const std::string& version, const QByteArray& photoPath) {
    const QByteArray kept = platform::NativePath(platform::StateFolder()) + "/kept";
    if (!platform::EnsurePrivateFolder(kept))
        return {};
    const QByteArray name = photoPath.mid(photoPath.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    for (int n = 1; n < 10000; ++n) {
        const QByteArray target =
            kept + '/' + (n == 1 ? name : stem + " (" + QByteArray::number(n) + ")" + extension);
        // A link and an unlink, so that a version kept before is never replaced.
        if (link(version.c_str(), target.constData()) == 0) {
            unlink(version.c_str());
            (void)SyncFolder(kept.toStdString());
            return target.toStdString();
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Settles one photo of a record. True when it is settled (finished, found complete, set aside
// or gone); false when it waits for a later start. line gets what the user is told, if anything.
bool SettleRecorded(const std::string& folder, const Record& record, QString& line) {
    const QString shown = platform::PathFromNative(record.path);
    const std::string versionPath = folder + "/" + record.version;
    const Fd version(open(versionPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat vst {};
    if (version.Get() < 0 || fstat(version.Get(), &vst) != 0 || vst.st_size != record.newSize) {
        line = QStringLiteral("%1: the new version of an interrupted write was lost; the file may "
                              "be incomplete.")
                   .arg(shown);
        return true;
    }
    const auto setAside = [&](const QString& why) {
        const std::string kept = SetAside(versionPath, record.path);
        if (kept.empty()) {
            line = QStringLiteral("%1: an interrupted write was not finished: %2; the file is "
                                  "left as it is. Its new version waits at %3.")
                       .arg(shown, why,
                            platform::PathFromNative(QByteArray::fromStdString(versionPath)));
            return false;
        }
        line = QStringLiteral("%1: an interrupted write was not finished: %2; the file is left as "
                              "it is. Its new version is kept as %3: copy it over the file to use "
                              "it, or delete it.")
                   .arg(shown, why, platform::PathFromNative(QByteArray::fromStdString(kept)));
        return true;
    };
    int error = 0;
    std::optional<PhotoLock> photo = PhotoLock::Acquire(shown, true, error);
    if (!photo) {
        if (error == ENOENT || error == ENOTDIR) {
            const QByteArray parent =
                record.path.left(std::max<qsizetype>(1, record.path.lastIndexOf('/')));
            struct stat pst {};
            if (stat(parent.constData(), &pst) == 0 && S_ISDIR(pst.st_mode)) {
                // The photo was deleted since: its new version has nothing left to change.
                unlink(versionPath.c_str());
                line = QStringLiteral("%1: an interrupted write was dropped: the file is gone.")
                           .arg(shown);
                return true;
            }
            // Its folder is not there: a drive not attached, a share not mounted.
            line =
                QStringLiteral("%1: an interrupted write waits: the file's folder can't be "
                               "reached now. Its new version is kept at %2 until it can.")
                    .arg(shown, platform::PathFromNative(QByteArray::fromStdString(versionPath)));
            return false;
        }
        if (error == EINVAL || error == PhotoLock::ForeignOwner)
            return setAside(PhotoLock::ErrorText(error));
        line = QStringLiteral("%1: an interrupted write could not be finished now: %2; it will be "
                              "tried again at the next start.")
                   .arg(shown, PhotoLock::ErrorText(error));
        return false;
    }
    const PhotoState state = StateOf(photo->Descriptor(), version.Get(), record, error);
    if (error != 0) {
        line = QStringLiteral("%1: an interrupted write could not be finished now: %2; it will be "
                              "tried again at the next start.")
                   .arg(shown, PhotoLock::ErrorText(error));
        return false;
    }
    if (state == PhotoState::Complete) {
        unlink(versionPath.c_str());
        return true; // nothing left to do, nothing to say
    }
    if (!record.verifiable)
        return setAside(QStringLiteral("its state can't be checked"));
    if (state == PhotoState::Changed)
        return setAside(QStringLiteral("the file was changed since"));
    // As it was, but written again since (a copy put back from a backup): the user's doing.
    if (state == PhotoState::AsItWas && (photo->Stamp().modifiedNs != record.modifiedNs ||
                                         photo->Stamp().changedNs != record.changedNs))
        return setAside(QStringLiteral("the file was written again since"));
    error = ReserveRoom(photo->Descriptor(), record.newSize);
    if (error == EOPNOTSUPP)
        error = 0;
    if (error == 0)
        error = CopyInto(version.Get(), photo->Descriptor(), record.newSize, record.oldSize,
                         record.oldPages);
    if (error != 0) {
        line = QStringLiteral("%1: an interrupted write could not be finished: %2; it will be "
                              "tried again at the next start.")
                   .arg(shown, QString::fromStdString(ErrorText(error)));
        return false;
    }
    unlink(versionPath.c_str());
    line = QStringLiteral("%1: finished writing its new version, which an earlier run was stopped "
                          "in the middle of.")
               .arg(shown);
    return true;
}

// Settles the photos of one record: a line for the user per photo that has one. Each photo
// retires on its own; the record keeps those that wait for a later start, and goes with the
// last of them.
std::vector<QString> FinishRecorded(const std::string& folder, const std::string& recordName) {
    const std::string recordPath = folder + "/" + recordName;
    const std::optional<std::vector<Record>> records = ReadRecord(recordPath);
    if (!records) {
        // Without a record nothing can be checked: whatever the write left is set aside.
        unlink(recordPath.c_str());
        QStringList kept;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string path = folder + "/" + entry->d_name;
                struct stat st {};
                if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    if (const std::string moved = SetAside(path, entry->d_name); !moved.empty())
                        kept.push_back(platform::PathFromNative(QByteArray::fromStdString(moved)));
            }
            closedir(dir);
        }
        return {QStringLiteral("A record of an interrupted write could not be read; nothing "
                               "was written.%1")
                    .arg(kept.isEmpty() ? QString()
                                        : QStringLiteral(" What it left is kept as %1.")
                                              .arg(kept.join(QStringLiteral(", "))))};
    }
    std::vector<QString> lines;
    std::vector<Record> waiting;
    for (const Record& record : *records) {
        QString line;
        if (!SettleRecorded(folder, record, line))
            waiting.push_back(record);
        if (!line.isEmpty())
            lines.push_back(std::move(line));
    }
    if (waiting.empty())
        unlink(recordPath.c_str());
    else if (waiting.size() != records->size())
        (void)WriteRecord(recordPath, waiting);
    return lines;
}

// The records in the folders of single writes of a work folder, as (folder, name).
std::vector<std::pair<std::string, std::string>> RecordsIn(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> found;
    DIR* top = opendir(root.c_str());
    if (!top)
        return found;
    while (const dirent* entry = readdir(top)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string folder = root + "/" + entry->d_name;
        DIR* inner = opendir(folder.c_str());
        if (!inner)
            continue;
        while (const dirent* file = readdir(inner)) {
            const std::string_view name = file->d_name;
            const std::size_t suffix = std::strlen(RecordSuffix);
            if (name.size() > suffix && name.substr(name.size() - suffix) == RecordSuffix)
                found.emplace_back(folder, std::string(name));
        }
        closedir(inner);
    }
    closedir(top);
    return found;
}

} // namespace

std::vector<QString> RecoverInterruptedWrites() {
    std::vector<QString> lines;
    for (platform::EndedWorkFolder& ended : platform::ClaimEndedWorkFolders()) {
        // Records lie in the folders of single writes: <work folder>/w<n>/<version>.pending.
        const std::string root = platform::NativePath(ended.Path()).toStdString();
        bool kept = false;
        for (const auto& [folder, name] : RecordsIn(root)) {
            for (QString& line : FinishRecorded(folder, name))
                lines.push_back(std::move(line));
            struct stat st {};
            // A write that could not be finished keeps its new version for a later try.
            kept = kept || lstat((folder + "/" + name).c_str(), &st) == 0;
        }
        if (!kept)
            ended.Remove();
    }
    return lines;
}

std::size_t CountInterruptedWrites() {
    std::size_t count = 0;
    for (platform::EndedWorkFolder& ended : platform::ClaimEndedWorkFolders())
        for (const auto& [folder, name] :
             RecordsIn(platform::NativePath(ended.Path()).toStdString()))
            if (const std::optional<std::vector<Record>> records = ReadRecord(folder + "/" + name))
                count += records->size();
            else
                ++count;
    return count;
}
