// tsl: the host program. Reads the paths to open (a list file written by the file-manager
// extension, or paths on its own command line), loads libtsl.so from its own folder and calls
// the fitting entry point, which runs the main dialog.
//
//   tsl LISTFILE                      paths from a list file (deleted after reading)
//   tsl -droplet PATH -file LISTFILE  the same, for items dropped onto PATH
//   tsl PATH...                       plain paths, made absolute
//   tsl --batch ACTION ...            the library's batch mode, without a window
//
// The command line is read as every Tessel program reads its own (platform/commandline.h);
// here "-name" is a long option too, for the extension's "-droplet PATH -file LISTFILE".
//
// A list file is UTF-16 little-endian with a byte-order mark, one path per line. Only a file
// that the extension made is taken for one (shellext/listfile.h): a regular file in the
// temporary folder, named as the extension names them, the user's own, mode 0600. Anything
// else is a path to open: it is never read as a list and never deleted.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/commandline.h"
#include "platform/nativepath.h"
#include "platform/product.h"
#include "shellext/listfile.h"

namespace {

using HandleChangeFn = void (*)(void*, const char16_t* const*, int);
using HandleDropletChangeFn = void (*)(const char16_t*, const char16_t* const*, int);

constexpr const char* Usage =
    "usage: tsl [--] [PATH...]                open the photos and folders given\n"
    "       tsl LISTFILE                      open the paths of a list file (UTF-16LE, BOM)\n"
    "       tsl -droplet PATH -file LISTFILE  the same, for items dropped onto PATH\n"
    "       tsl --batch ACTION [OPTIONS] PATH...   change dates without a window\n"
    "                                         (tsl --batch --help for the actions)\n"
    "       tsl --help | --version            show this text, or the version\n"
    "A list file made by tessel-open is deleted after reading; any other file is opened.\n";

enum HostOption { HostHelp, HostVersion, HostDroplet, HostFile };
constexpr platform::CommandLineOption HostOptions[] = {
    {"help", 'h', false, HostHelp},
    {"version", 0, false, HostVersion},
    {"droplet", 0, true, HostDroplet},
    {"file", 0, true, HostFile},
};

struct Request {
    std::optional<std::u16string> droplet;
    std::vector<std::u16string> paths;
};

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    [[nodiscard]] int Get() const { return m_fd; }
    [[nodiscard]] bool Valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole contents of an open regular file; nothing when it can't be read.
std::optional<std::string> ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// When path names a list file that the extension made, reads its paths and deletes it;
// nothing otherwise, and then the file is left as it is. Every property is checked on the
// opened file itself (no link followed, nothing that is not a regular file waited on), so
// that nothing can be swapped in between a check and the use.
std::optional<std::vector<std::u16string>> TakeListFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    if (!tslext::IsListFileName(name))
        return std::nullopt;
    const Descriptor tempFolder(
        open(platform::NativeTempFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat tempStat {};
    struct stat folderStat {};
    if (!tempFolder.Valid() || fstat(tempFolder.Get(), &tempStat) != 0 ||
        stat(folder.c_str(), &folderStat) != 0 || !SameFile(tempStat, folderStat))
        return std::nullopt;
    // Opened in the temporary folder itself, whatever the named folder has become since.
    const Descriptor file(openat(tempFolder.Get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat fileStat {};
    if (!file.Valid() || fstat(file.Get(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) ||
        fileStat.st_uid != geteuid() || (fileStat.st_mode & 07777) != tslext::ListFileMode ||
        fileStat.st_nlink != 1)
        return std::nullopt;
    const std::optional<std::string> bytes = ReadAll(file.Get());
    if (!bytes || bytes->size() < 2 || static_cast<unsigned char>((*bytes)[0]) != 0xff ||
        static_cast<unsigned char>((*bytes)[1]) != 0xfe)
        return std::nullopt;
    // The name still leads to the file that was read: delete it.
    struct stat nameStat {};
    if (fstatat(tempFolder.Get(), name.c_str(), &nameStat, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(nameStat, fileStat))
        unlinkat(tempFolder.Get(), name.c_str(), 0);
    return tslext::ListedPaths(*bytes);
}

// A path from the command line, made absolute, through the one conversion of file-system
// bytes to paths (bytes that are not UTF-8 come through unchanged).
std::u16string AbsolutePath(const char* argument) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(argument, error);
    std::string text = (error ? std::filesystem::path(argument) : path.lexically_normal()).string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return platform::Utf16FromNative(text);
}

// What the host is asked to do.
struct Command {
    enum class Kind { Window, Help, Version, UsageError } kind = Kind::Window;
    Request request;
};

Command ParseCommandLine(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const platform::ParsedCommandLine parsed =
        platform::ParseCommandLine(arguments, HostOptions, /*longWithOneDash=*/true);
    Command command;
    const auto usageError = [&](const std::string& text) {
        std::fprintf(stderr, "tsl: %s\n%s\n", text.c_str(),
                     platform::UsageHint("tsl --help").c_str());
        command.kind = Command::Kind::UsageError;
        return command;
    };
    if (parsed.Has(HostHelp)) {
        command.kind = Command::Kind::Help;
        return command;
    }
    if (parsed.Has(HostVersion)) {
        command.kind = Command::Kind::Version;
        return command;
    }
    if (!parsed.error.empty())
        return usageError(parsed.error);
    Request& request = command.request;
    if (parsed.Has(HostDroplet)) {
        if (!parsed.Has(HostFile) || !parsed.operands.empty())
            return usageError("-droplet PATH goes with -file LISTFILE and nothing else");
        request.droplet = platform::Utf16FromNative(parsed.Value(HostDroplet));
        const std::string file = parsed.Value(HostFile);
        if (auto paths = TakeListFile(file))
            request.paths = std::move(*paths);
        else
            request.paths.push_back(AbsolutePath(file.c_str()));
        return command;
    }
    if (parsed.Has(HostFile))
        return usageError("-file LISTFILE goes with -droplet PATH");
    // One argument alone may be a list file that the extension wrote.
    if (arguments.size() == 1 && parsed.operands.size() == 1) {
        if (auto paths = TakeListFile(parsed.operands.front())) {
            request.paths = std::move(*paths);
            return command;
        }
    }
    for (const std::string& operand : parsed.operands)
        request.paths.push_back(AbsolutePath(operand.c_str()));
    return command;
}

// Batch mode when "--batch" comes before any "--": the library reads the rest.
bool AsksForBatch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--batch") == 0)
            return true;
    }
    return false;
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

std::string OwnFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)))
        .parent_path()
        .string();
}

// Loads the library beside this program, or the installed one; null with a message.
void* LoadLibrary() {
    std::string library = OwnFolder() + "/libtsl.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string firstError;
    if (!handle) {
        firstError = dlerror();
        const std::string installed = OwnFolder() + "/../lib/tessel/libtsl.so";
        handle = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle)
        std::fprintf(stderr, "tsl: cannot load libtsl.so: %s\n", firstError.c_str());
    return handle;
}

// Runs the actions without a window; the library's batch mode does the work.
int RunBatch(int argc, char** argv) {
    void* handle = LoadLibrary();
    if (!handle)
        return 2;
    using RunBatchFn = int (*)(int, const char* const*);
    auto run = reinterpret_cast<RunBatchFn>(dlsym(handle, "TslRunBatch"));
    if (!run) {
        std::fprintf(stderr, "tsl: libtsl.so has no batch mode\n");
        return 2;
    }
    return run(argc, argv);
}

// Runs the dialog of the library.
int RunDialog(const Request& request) {
    void* handle = LoadLibrary();
    if (!handle)
        return 1;
    std::vector<const char16_t*> pointers;
    for (const auto& path : request.paths)
        pointers.push_back(path.c_str());
    const int count = static_cast<int>(pointers.size());
    if (request.droplet) {
        auto run = reinterpret_cast<HandleDropletChangeFn>(dlsym(handle, "HandleDropletChange"));
        if (!run) {
            std::fprintf(stderr, "tsl: libtsl.so has no HandleDropletChange\n");
            return 1;
        }
        run(request.droplet->c_str(), pointers.data(), count);
    } else {
        auto run = reinterpret_cast<HandleChangeFn>(dlsym(handle, "HandleChange"));
        if (!run) {
            std::fprintf(stderr, "tsl: libtsl.so has no HandleChange\n");
            return 1;
        }
        run(nullptr, pointers.data(), count);
    }
    // The library stays loaded until exit: its static objects end with the process.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (AsksForBatch(argc, argv))
        return RunBatch(argc - 1, argv + 1);
    const Command command = ParseCommandLine(argc, argv);
    switch (command.kind) {
    case Command::Kind::Help:
        std::fputs(Usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case Command::Kind::Version:
        std::printf("tsl (" TSL_PRODUCT_NAME ") %s\n", TSL_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case Command::Kind::UsageError:
        return 2;
    case Command::Kind::Window:
        break;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "tsl: no display found: set DISPLAY or WAYLAND_DISPLAY to show the "
                             "window (or run it under xvfb-run)\n");
        return 1;
    }
    return RunDialog(command.request);
}
