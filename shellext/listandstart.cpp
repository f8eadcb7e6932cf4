#include "listandstart.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "listfile.h"
#include "platform/nativepath.h"
#include "platform/process.h"
#include "tslext.h"

namespace tslext {

namespace {

using platform::com::DropFileList;
using platform::com::UINT;

// Texts composed for failures; nothing shows them to the user, they go to standard error,
// which a file manager passes on to the session's log (and tessel-open to its caller).
constexpr char UnableToOpen[] = "Unable to open %s";
constexpr char UnableToWriteFor[] = "Unable to write to %s for %s";
constexpr char UnableToWrite[] = "Unable to write to %s";
constexpr char UnableToClose[] = "Unable to close %s";
constexpr char UnableToStart[] = "Unable to start %s";
constexpr char UnableToList[] = "Unable to list %s: its name has a line break";
constexpr char LogPrefix[] = "TslExt: ";

constexpr char16_t ByteOrderMark = 0xFEFF;

// How many random names are tried before giving up. With 64 random bits a name is taken only
// when someone made it on purpose, and no one can know the next one: a few tries are plenty.
constexpr int MaxNameTries = 100;

// Writes the composed text, and the system's reason when error is set, to standard error.
void Report(const char* format, const std::string& a, const std::string& b = {}, int error = 0) {
    std::fputs(LogPrefix, stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    if (error != 0)
        std::fprintf(stderr, ": %s", std::strerror(error));
    std::fputc('\n', stderr);
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A list file being written: closed, and removed, when it goes out of scope, unless it was
// closed and kept on purpose before. A list that did not reach the host is never left behind.
class ListFileHandle {
public:
    ListFileHandle(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ListFileHandle(const ListFileHandle&) = delete;
    ListFileHandle& operator=(const ListFileHandle&) = delete;
    ListFileHandle(ListFileHandle&& other) noexcept
        : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)),
          m_keep(std::exchange(other.m_keep, true)) {}
    ~ListFileHandle() {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_keep)
            unlink(m_path.c_str());
    }

    [[nodiscard]] const std::string& Path() const { return m_path; }

    // False with errno set when not all bytes could be written.
    [[nodiscard]] bool WriteAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0) {
                errno = EIO;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    [[nodiscard]] bool Close() { return close(std::exchange(m_fd, -1)) == 0; }

    // The host has the list now: it reads and deletes it.
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_keep = false;
};

// The random part of a list file's name: 16 lower-case hexadecimal digits from the kernel's
// random source. Empty when none can be had.
std::string RandomDigits() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string digits(ListFileRandomDigits, '0');
    for (std::size_t i = 0; i < digits.size(); ++i, value >>= 4)
        digits[digits.size() - 1 - i] = Digits[value & 0xf];
    return digits;
}

// Creates a new list file folder/tsl<random> atomically (no link followed, mode 0600): a name
// that exists, as a file or a link, is passed over, never opened.
std::optional<ListFileHandle> CreateListFile(const std::string& folder) {
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    base += ListFilePrefix;
    int error = EEXIST;
    for (int tries = 0; tries < MaxNameTries && error == EEXIST; ++tries) {
        const std::string digits = RandomDigits();
        if (digits.empty()) {
            error = errno;
            break;
        }
        std::string candidate = base + digits;
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            ListFileMode);
        if (fd >= 0)
            return ListFileHandle(std::move(candidate), fd);
        error = errno;
    }
    Report(UnableToOpen, base + std::string(ListFileRandomDigits, 'X'), {}, error);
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
    const std::string beside = folder + '/' + HostProgramName;
    if (IsExecutable(beside))
        return beside;
    const std::string installed = folder + '/' + TSL_EXT_TO_BINDIR + '/' + HostProgramName;
    return IsExecutable(installed) ? installed : beside;
}

bool ListAndStart(const DropFileList& files, const std::optional<std::u16string>& droplet) {
    std::vector<UINT> listed;
    for (UINT i = 0; i < files.Count(); ++i) {
        if (CanBeListed(files.Path(i)))
            listed.push_back(i);
        else
            Report(UnableToList, platform::NativeFromUtf16(files.Path(i)));
    }
    if (listed.empty())
        return false;
    std::optional<ListFileHandle> list = CreateListFile(platform::NativeTempFolder());
    if (!list)
        return false;
    std::string byteOrderMark;
    AppendUnit(byteOrderMark, ByteOrderMark);
    if (!list->WriteAll(byteOrderMark)) {
        Report(UnableToWrite, list->Path(), {}, errno);
        return false;
    }
    for (const UINT i : listed) {
        if (!list->WriteAll(ListLineBytes(files.Path(i)))) {
            const int error = errno;
            if (droplet)
                Report(UnableToWrite, list->Path(), {}, error);
            else
                Report(UnableToWriteFor, list->Path(), platform::NativeFromUtf16(files.Path(i)),
                       error);
            return false;
        }
    }
    if (!list->Close()) {
        Report(UnableToClose, list->Path(), {}, errno);
        return false;
    }
    const std::string host = HostProgramPath();
    std::vector<std::string> argv{host};
    if (droplet) {
        argv.insert(argv.end(),
                    {DropletSwitch, platform::NativeFromUtf16(*droplet), FileSwitch, list->Path()});
    } else {
        argv.push_back(list->Path());
    }
    if (!platform::StartDetached(argv)) {
        Report(UnableToStart, host, {}, errno);
        return false;
    }
    list->Keep();
    return true;
}

} // namespace tslext
