#include "listandstart.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/process.h"
#include "tslext.h"

namespace tslext {

namespace {

using platform::com::DropFileList;
using platform::com::UINT;

// Texts composed for failures; nothing shows them to the user, they go to standard error,
// which a file manager passes on to the session's log.
constexpr char kUnableToOpen[] = "Unable to open %s";
constexpr char kUnableToWriteFor[] = "Unable to write to %s for %s";
constexpr char kUnableToWrite[] = "Unable to write to %s";
constexpr char kUnableToClose[] = "Unable to close %s";
constexpr char kUnableToStart[] = "Unable to start %s";
constexpr char kLogPrefix[] = "TslExt: ";

constexpr char kDefaultTempFolder[] = "/tmp";
constexpr char16_t kByteOrderMark = 0xFEFF;

// The module's list-file counter: starts at 1 when the module is loaded and is raised before
// each try, so the first list file of a process is tsl2 unless that name is taken.
std::atomic<unsigned> g_listFileCounter{1};

// How many names are tried before giving up (the C library's own limit for temporary names).
constexpr unsigned kMaxNameTries = TMP_MAX;

void Report(const char* format, const std::string& a, const std::string& b = {}) {
    std::fputs(kLogPrefix, stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

bool IsFolder(const char* path) {
    struct stat st {};
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// An open list file, closed when it goes out of scope unless closed on purpose before.
class ListFileHandle {
public:
    ListFileHandle(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ListFileHandle(const ListFileHandle&) = delete;
    ListFileHandle& operator=(const ListFileHandle&) = delete;
    ListFileHandle(ListFileHandle&& other) noexcept
        : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}
    ~ListFileHandle() {
        if (m_fd >= 0)
            close(m_fd);
    }

    [[nodiscard]] const std::string& Path() const { return m_path; }

    [[nodiscard]] bool WriteAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    [[nodiscard]] bool Close() { return close(std::exchange(m_fd, -1)) == 0; }

private:
    std::string m_path;
    int m_fd = -1;
};

// Creates the next free name folder/tslN atomically (no link followed, mode 0600): a name that
// exists, as a file or a link, is passed over, never opened.
std::optional<ListFileHandle> CreateListFile(const std::string& folder) {
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    base += kListFilePrefix;
    for (unsigned tries = 0; tries < kMaxNameTries; ++tries) {
        const unsigned number = g_listFileCounter.fetch_add(1) + 1;
        std::string candidate = base + std::to_string(number);
        const int fd =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return ListFileHandle(std::move(candidate), fd);
        if (errno != EEXIST) {
            Report(kUnableToOpen, candidate);
            return std::nullopt;
        }
    }
    Report(kUnableToOpen, base);
    return std::nullopt;
}

void AppendUnit(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// Where this module was loaded from.
std::string ModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path.empty() || path.front() != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + '/' + path;
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string TempFolder() {
    for (const char* name : {"TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (IsFolder(value))
            return value;
    }
    return kDefaultTempFolder;
}

std::string ListLineBytes(std::u16string_view path) {
    std::string bytes;
    bytes.reserve(2 * path.size() + 2);
    for (const char16_t unit : path)
        AppendUnit(bytes, unit);
    AppendUnit(bytes, u'\n');
    return bytes;
}

std::string HostProgramPath() {
    const std::string folder = ModuleFolder();
    const std::string beside = folder + '/' + kHostProgramName;
    if (IsExecutable(beside))
        return beside;
    const std::string installed = folder + '/' + TSL_EXT_TO_BINDIR + '/' + kHostProgramName;
    return IsExecutable(installed) ? installed : beside;
}

bool ListAndStart(const DropFileList& files, const std::optional<std::u16string>& droplet) {
    if (files.Count() == 0)
        return false;
    std::optional<ListFileHandle> list = CreateListFile(TempFolder());
    if (!list)
        return false;
    std::string byteOrderMark;
    AppendUnit(byteOrderMark, kByteOrderMark);
    if (!list->WriteAll(byteOrderMark)) {
        Report(kUnableToWrite, list->Path());
        return false;
    }
    for (UINT i = 0; i < files.Count(); ++i) {
        if (!list->WriteAll(ListLineBytes(files.Path(i)))) {
            if (droplet)
                Report(kUnableToWrite, list->Path());
            else
                Report(kUnableToWriteFor, list->Path(), platform::com::Utf16ToUtf8(files.Path(i)));
            return false;
        }
    }
    if (!list->Close()) {
        Report(kUnableToClose, list->Path());
        return false;
    }
    const std::string host = HostProgramPath();
    std::vector<std::string> argv{host};
    if (droplet) {
        argv.insert(argv.end(), {kDropletSwitch, platform::com::Utf16ToUtf8(*droplet), kFileSwitch,
                                 list->Path()});
    } else {
        argv.push_back(list->Path());
    }
    if (!platform::StartDetached(argv)) {
        Report(kUnableToStart, host);
        return false;
    }
    return true;
}

} // namespace tslext
