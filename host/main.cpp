// tsl: the host program. Reads the paths to open (a list file written by the file-manager
// extension, or paths on its own command line), loads libtsl.so from its own folder and calls
// the fitting entry point, which runs the main dialog.
//
//   tsl LISTFILE                      paths from a list file (deleted after reading)
//   tsl -droplet PATH -file LISTFILE  the same, for items dropped onto PATH
//   tsl PATH...                       plain paths, made absolute
//
// A list file is UTF-16 little-endian with a byte-order mark, one path per line.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using HandleChangeFn = void (*)(void*, const char16_t* const*, int);
using HandleDropletChangeFn = void (*)(const char16_t*, const char16_t* const*, int);

constexpr const char* Usage =
    "usage: tsl PATH...                       open the photos and folders given\n"
    "       tsl LISTFILE                      open the paths of a list file (UTF-16LE, BOM)\n"
    "       tsl -droplet PATH -file LISTFILE  the same, for items dropped onto PATH\n"
    "       tsl --batch ACTION [OPTIONS] PATH...   change dates without a window\n"
    "                                         (tsl --batch --help for the actions)\n"
    "       tsl --help                        show this text\n"
    "A list file is deleted after reading.\n";

struct Request {
    std::optional<std::u16string> droplet;
    std::vector<std::u16string> paths;
};

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        size_t extra = 0;
        if (c >= 0xf0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xe0) {
            cp = c & 0x0f;
            extra = 2;
        } else if (c >= 0xc0) {
            cp = c & 0x1f;
            extra = 1;
        }
        ++i;
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Reads and deletes a list file; nothing when it can't be read or has no byte-order mark.
std::optional<std::vector<std::u16string>> ReadListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xff ||
        static_cast<unsigned char>(bytes[1]) != 0xfe)
        return std::nullopt;
    std::remove(path.c_str());
    std::vector<std::u16string> paths;
    std::u16string line;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == u'\n') {
            if (!line.empty() && line.back() == u'\r')
                line.pop_back();
            if (!line.empty())
                paths.push_back(line);
            line.clear();
        } else {
            line.push_back(unit);
        }
    }
    if (!line.empty())
        paths.push_back(line);
    return paths;
}

bool LooksLikeListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char bom[2] = {};
    return in.read(bom, 2) && static_cast<unsigned char>(bom[0]) == 0xff &&
           static_cast<unsigned char>(bom[1]) == 0xfe;
}

// Nothing on a command line it does not understand (the usage text has been printed).
std::optional<Request> ParseCommandLine(int argc, char** argv) {
    Request request;
    if (argc == 5 && std::strcmp(argv[1], "-droplet") == 0 && std::strcmp(argv[3], "-file") == 0) {
        request.droplet = Utf8ToUtf16(argv[2]);
        auto paths = ReadListFile(argv[4]);
        if (!paths) {
            std::fprintf(stderr, "tsl: cannot read the list file %s\n", argv[4]);
            return std::nullopt;
        }
        request.paths = std::move(*paths);
        return request;
    }
    if (argc == 2 && LooksLikeListFile(argv[1])) {
        auto paths = ReadListFile(argv[1]);
        if (paths) {
            request.paths = std::move(*paths);
            return request;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "tsl: unknown option %s\n%s", argv[i], Usage);
            return std::nullopt;
        }
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(argv[i], error);
        std::string text =
            (error ? std::filesystem::path(argv[i]) : path.lexically_normal()).string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        request.paths.push_back(Utf8ToUtf16(text));
    }
    return request;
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
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--batch") == 0)
        return RunBatch(argc - 2, argv + 2);
    const std::optional<Request> request = ParseCommandLine(argc, argv);
    if (!request)
        return 2;
    if (!HasDisplay()) {
        std::fprintf(stderr, "tsl: no display found: set DISPLAY or WAYLAND_DISPLAY to show the "
                             "window (or run it under xvfb-run)\n");
        return 1;
    }
    return RunDialog(*request);
}
