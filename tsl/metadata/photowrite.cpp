#include "photowrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
#include "platform/privatefolder.h"
#include "platform/product.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace {

constexpr char RecordSuffix[] = ".pending";
constexpr char RecordMagic[] = "tessel-pending 1";
constexpr std::size_t CopyBuffer = 1 << 20;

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

// Copies size bytes of from into to, from the start, then cuts to at size and makes it
// durable. 0 or the errno value of the failing step.
int CopyInto(int from, int to, off_t size) {
    const std::unique_ptr<char[]> buffer(new char[CopyBuffer]);
    off_t done = 0;
    while (done < size) {
        const ssize_t n = pread(from, buffer.get(), CopyBuffer, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? EIO : errno;
        if (!WriteAll(to, buffer.get(), static_cast<std::size_t>(n), done))
            return errno;
        done += n;
    }
    if (ftruncate(to, size) != 0 || fdatasync(to) != 0)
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

// What a record of a write under way says.
struct Record {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::string version; // name of the new version in the record's folder
    QByteArray path;     // the photo's path, file-system bytes
};

// A record holds one entry per photo of a write: five lines each, after the first line.
bool WriteRecord(const std::string& recordPath, const std::vector<Record>& records) {
    std::string text = std::string(RecordMagic) + "\n";
    for (const Record& record : records) {
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "%llu\n%llu\n%lld\n",
                      static_cast<unsigned long long>(record.device),
                      static_cast<unsigned long long>(record.inode),
                      static_cast<long long>(record.size));
        text += numbers + record.version + "\n" + Hex(record.path) + "\n";
    }
    const std::string temporary = recordPath + ".new";
    {
        const Fd fd(
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
        unlink(recordPath.c_str());
        errno = error;
        return false;
    }
    return true;
}

std::optional<std::vector<Record>> ReadRecord(const std::string& recordPath) {
    const Fd fd(open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        return std::nullopt;
    QByteArray text;
    char buffer[8192];
    for (ssize_t n; (n = read(fd.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        text.append(buffer, n);
    }
    const QList<QByteArray> lines = text.split('\n');
    // The text ends in a line feed: the last piece is empty.
    if (lines.size() < 7 || lines[0] != RecordMagic || (lines.size() - 2) % 5 != 0 ||
        !lines.back().isEmpty())
        return std::nullopt;
    std::vector<Record> records;
    for (qsizetype at = 1; at + 5 < lines.size(); at += 5) {
        Record record;
        bool ok[3] = {};
        record.device = static_cast<dev_t>(lines[at].toULongLong(&ok[0]));
        record.inode = static_cast<ino_t>(lines[at + 1].toULongLong(&ok[1]));
        record.size = static_cast<off_t>(lines[at + 2].toLongLong(&ok[2]));
        record.version = lines[at + 3].toStdString();
        record.path = QByteArray::fromHex(lines[at + 4]);
        if (!ok[0] || !ok[1] || !ok[2] || record.version.empty() ||
            record.version.find('/') != std::string::npos || record.path.isEmpty())
            return std::nullopt;
        records.push_back(std::move(record));
    }
    return records;
}

std::atomic<unsigned> g_folderNumber{0};

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<PhotoLock> PhotoLock::Acquire(const QString& path, bool wait, int& error) {
    // Not blocking on the open: a pipe or device is refused below, never waited on.
    const int fd =
        open(platform::NativePath(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    if (!LockFile(fd, wait))
        return fail(errno);
    // Taken once the lock is held: whatever another Tessel wrote before is in it.
    const std::optional<platform::FileStamp> stamp = platform::GetFileStamp(fd);
    if (!stamp)
        return fail(errno != 0 ? errno : EINVAL);
    return PhotoLock(path, fd, *stamp);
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

std::string NewVersionFolder::LinkTo(const QString& path, const std::string& name) const {
    QByteArray target = platform::NativePath(path);
    if (!target.startsWith('/')) {
        char* folder = getcwd(nullptr, 0);
        if (!folder)
            return {};
        target = QByteArray(folder) + '/' + target;
        free(folder);
    }
    const std::string link = m_path + "/" + name;
    if (symlink(target.constData(), link.c_str()) != 0)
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
        records.push_back({install.photo->Stamp().device, install.photo->Stamp().inode, st.st_size,
                           NameOf(install.newVersion),
                           platform::NativePath(install.photo->Path())});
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
    bool brokenOff = false;
    for (const auto& version : ready) {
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
        if (const int copied = CopyInto(version->version.Get(), fd, version->size); copied != 0) {
            char text[512];
            std::snprintf(text, sizeof text, MidwayText, ErrorText(copied).c_str());
            install.error = text;
            brokenOff = true;
            continue;
        }
        install.done = true;
    }
    // A write broken off midway keeps the record and every new version for the next start,
    // which puts them in again (those already in are written with the same bytes).
    if (brokenOff)
        return;
    unlink(recordPath.c_str());
    for (const auto& version : ready)
        unlink(version->install->newVersion.c_str());
}

bool InstallNewVersion(const PhotoLock& photo, const std::string& newVersion, std::string& error) {
    std::vector<NewVersionInstall> installs{{&photo, newVersion, false, {}}};
    InstallNewVersions(installs);
    error = installs.front().error;
    return installs.front().done;
}

ExifToolResult WriteNewVersion(ExifToolBridge& bridge, const std::vector<std::string>& options,
                               const PhotoLock& photo) {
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
    const std::string source = folder->LinkTo(photo.Path(), "in." + extension);
    if (source.empty())
        return fail(ExifToolFailure::Refused,
                    "No link to the file in the private folder: " + ErrorText(errno));
    const std::string newVersion = folder->Path() + "/new." + extension;
    std::vector<std::string> request{"-o", newVersion};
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
    if (!InstallNewVersion(photo, newVersion, installError))
        return fail(ExifToolFailure::NotWritten, installError);
    return result;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Finishes the writes of one record: a line for the user per photo. The record goes once
// every photo is settled; a photo that could not be written now keeps it for a later start.
std::vector<QString> FinishRecorded(const std::string& folder, const std::string& recordName) {
    const std::string recordPath = folder + "/" + recordName;
    const std::optional<std::vector<Record>> records = ReadRecord(recordPath);
    if (!records) {
        unlink(recordPath.c_str());
        return {QStringLiteral("A record of an interrupted write could not be read; nothing "
                               "was written.")};
    }
    std::vector<QString> lines;
    bool keep = false;
    for (const Record& record : *records) {
        const QString shown = platform::PathFromNative(record.path);
        const Fd version(
            open((folder + "/" + record.version).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat vst {};
        if (version.Get() < 0 || fstat(version.Get(), &vst) != 0 || vst.st_size != record.size) {
            lines.push_back(QStringLiteral("%1: the new version of an interrupted write was "
                                           "lost; the file may be incomplete.")
                                .arg(shown));
            continue;
        }
        int error = 0;
        std::optional<PhotoLock> photo = PhotoLock::Acquire(shown, true, error);
        if (photo &&
            (photo->Stamp().device != record.device || photo->Stamp().inode != record.inode)) {
            lines.push_back(QStringLiteral("%1: an interrupted write was not finished: the file "
                                           "was moved or replaced since.")
                                .arg(shown));
            continue;
        }
        if (photo) {
            error = ReserveRoom(photo->Descriptor(), record.size);
            if (error == EOPNOTSUPP)
                error = 0;
        }
        if (photo && error == 0)
            error = CopyInto(version.Get(), photo->Descriptor(), record.size);
        if (error != 0) {
            keep = true;
            lines.push_back(QStringLiteral("%1: an interrupted write could not be finished: %2.")
                                .arg(shown, QString::fromStdString(ErrorText(error))));
            continue;
        }
        lines.push_back(QStringLiteral("%1: finished writing its new version, which an earlier "
                                       "run was stopped in the middle of.")
                            .arg(shown));
    }
    if (!keep)
        unlink(recordPath.c_str());
    return lines;
}

} // namespace

std::vector<QString> RecoverInterruptedWrites() {
    std::vector<QString> lines;
    for (platform::EndedWorkFolder& ended : platform::ClaimEndedWorkFolders()) {
        // Records lie in the folders of single writes: <work folder>/w<n>/<version>.pending.
        const std::string root = platform::NativePath(ended.Path()).toStdString();
        bool kept = false;
        if (DIR* top = opendir(root.c_str())) {
            while (const dirent* entry = readdir(top)) {
                if (entry->d_name[0] == '.')
                    continue;
                const std::string folder = root + "/" + entry->d_name;
                DIR* inner = opendir(folder.c_str());
                if (!inner)
                    continue;
                while (const dirent* file = readdir(inner)) {
                    const std::string name = file->d_name;
                    if (name.size() <= std::strlen(RecordSuffix) ||
                        name.compare(name.size() - std::strlen(RecordSuffix), std::string::npos,
                                     RecordSuffix) != 0)
                        continue;
                    for (QString& line : FinishRecorded(folder, name))
                        lines.push_back(std::move(line));
                    struct stat st {};
                    // A write that could not be finished keeps its new version for a later try.
                    kept = kept || lstat((folder + "/" + name).c_str(), &st) == 0;
                }
                closedir(inner);
            }
            closedir(top);
        }
        if (!kept)
            ended.Remove();
    }
    return lines;
}
