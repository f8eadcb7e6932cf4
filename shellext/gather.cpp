#include "gather.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/nativepath.h"

namespace tslext {

namespace {

// The gather file: the collector's process id and a NUL, then each path followed by a NUL.
// Empty when no one collects.

class LockedFile {
public:
    explicit LockedFile(int fd) : m_fd(fd) {}
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile() {
        if (m_fd >= 0)
            close(m_fd); // releases the lock too
    }
    [[nodiscard]] int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool Lock(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool Append(int fd, const std::string& bytes) {
    if (lseek(fd, 0, SEEK_END) < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Record(const std::vector<std::string>& paths) {
    std::string bytes;
    for (const std::string& path : paths) {
        bytes += path;
        bytes += '\0';
    }
    return bytes;
}

// The collector named at the start of the file, while that process lives.
bool CollectorWaits(const std::string& bytes) {
    const std::size_t end = bytes.find('\0');
    if (end == std::string::npos || end == 0)
        return false;
    char* rest = nullptr;
    const long pid = std::strtol(bytes.c_str(), &rest, 10);
    if (rest != bytes.c_str() + end || pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> Paths(const std::string& bytes) {
    std::vector<std::string> paths;
    std::size_t at = bytes.find('\0');
    if (at == std::string::npos)
        return paths;
    for (++at; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            break;
        if (end > at)
            paths.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

std::string Failure(const char* what, const std::string& path, int error) {
    std::string text = what;
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(error);
    return text;
}

} // namespace

std::string GatherFilePath() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        folder = runtime;
    else
        folder = platform::NativeTempFolder();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += "tessel-open-";
    folder += std::to_string(geteuid());
    folder += ".gather";
    return folder;
}

std::optional<Gathered> Gather(const std::vector<std::string>& paths, const std::string& gatherFile,
                               std::string& errorText) {
    // Never a link, and only a file of this user that no one else may read or write: in a
    // shared temporary folder someone else may have made the name first.
    LockedFile file(open(gatherFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Fd() < 0) {
        errorText = Failure("Unable to open", gatherFile, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        errorText = "Unable to use " + gatherFile + ": not a private file of this user";
        return std::nullopt;
    }
    std::string bytes;
    if (!Lock(file.Fd(), LOCK_EX) || !ReadAll(file.Fd(), bytes)) {
        errorText = Failure("Unable to read", gatherFile, errno);
        return std::nullopt;
    }
    if (CollectorWaits(bytes)) {
        if (!Append(file.Fd(), Record(paths))) {
            errorText = Failure("Unable to write to", gatherFile, errno);
            return std::nullopt;
        }
        return Gathered{GatherRole::Joined, {}};
    }
    // Collect: this process, then its paths, in place of whatever was left behind.
    std::string own = std::to_string(getpid());
    own += '\0';
    own += Record(paths);
    if (ftruncate(file.Fd(), 0) != 0 || !Append(file.Fd(), own)) {
        errorText = Failure("Unable to write to", gatherFile, errno);
        return std::nullopt;
    }
    // Until a whole quiet period passes without anything added.
    for (std::size_t seen = own.size();; seen = bytes.size()) {
        flock(file.Fd(), LOCK_UN);
        std::this_thread::sleep_for(QuietPeriod);
        if (!Lock(file.Fd(), LOCK_EX) || !ReadAll(file.Fd(), bytes)) {
            errorText = Failure("Unable to read", gatherFile, errno);
            return std::nullopt;
        }
        if (bytes.size() == seen)
            break;
    }
    // Done: the file is emptied for the next gathering before the lock goes.
    if (ftruncate(file.Fd(), 0) != 0) {
        errorText = Failure("Unable to write to", gatherFile, errno);
        return std::nullopt;
    }
    return Gathered{GatherRole::Collector, Paths(bytes)};
}

} // namespace tslext
