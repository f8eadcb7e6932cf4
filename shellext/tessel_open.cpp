// tessel-open: lets a file manager's context menu or launcher hand files to Tessel through
// its extension, libTslExt.so, driving it the way a desktop shell drives a context-menu and
// drop handler.
//
//   tessel-open FILE...                 "Tessel..." on the selected files
//   tessel-open --drop TARGET FILE...   files dropped onto TARGET
//
// Exits 0 when Tessel was started with every file; otherwise it says why on standard error
// and exits non-zero (a file whose name has a line break is refused, the others are handed
// over all the same).

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "listfile.h"
#include "platform/nativepath.h"
#include "tslext.h"

namespace {

constexpr char kUsage[] = "usage: tessel-open FILE...\n"
                          "       tessel-open --drop TARGET FILE...\n";
constexpr char kDropOption[] = "--drop";
constexpr char kEndOfOptions[] = "--";
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

// Where the extension lies: beside this program (the build tree), else where an installation
// puts libraries, relative to where it puts programs.
std::string ExtensionPath() {
    const std::string folder = tslext::ProgramFolder();
    const std::string beside = folder + '/' + tslext::kLibraryFileName;
    if (access(beside.c_str(), R_OK) == 0)
        return beside;
    return folder + '/' + TSL_BINDIR_TO_EXT + '/' + tslext::kLibraryFileName;
}

// A name for a message of one line: its line breaks shown as \n.
std::string OneLine(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool drop = false;
    if (!args.empty() && args.front() == kDropOption) {
        drop = true;
        args.erase(args.begin());
    }
    if (!args.empty() && args.front() == kEndOfOptions)
        args.erase(args.begin());
    if (args.empty() || (drop && args.size() < 2)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    std::string errorText;
    std::optional<tslext::ExtensionDriver> driver =
        tslext::ExtensionDriver::Load(ExtensionPath(), errorText);
    if (!driver) {
        std::fprintf(stderr, "tessel-open: %s\n", errorText.c_str());
        return kExitFailed;
    }
    bool refused = false;
    std::vector<std::u16string> paths;
    for (std::size_t i = drop ? 1 : 0; i < args.size(); ++i) {
        std::u16string path = tslext::AbsolutePath(args[i]);
        if (tslext::CanBeListed(path)) {
            paths.push_back(std::move(path));
        } else {
            std::fprintf(stderr, "tessel-open: refused, its name has a line break: %s\n",
                         OneLine(platform::NativeFromUtf16(path)).c_str());
            refused = true;
        }
    }
    if (paths.empty())
        return kExitFailed;
    const platform::com::HRESULT hr = drop ? driver->DropOnto(tslext::AbsolutePath(args[0]), paths)
                                           : driver->OpenSelection(paths);
    if (platform::com::Failed(hr)) {
        std::fprintf(stderr, "tessel-open: Tessel was not started (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return kExitFailed;
    }
    if (refused)
        return kExitFailed;
    return 0;
}
