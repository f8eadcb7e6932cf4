// tessel-open: lets a file manager's context menu or launcher hand files to Tessel through
// its extension, libTslExt.so, driving it the way a desktop shell drives a context-menu and
// drop handler.
//
//   tessel-open FILE...                 "Tessel..." on the selected files
//   tessel-open --gather FILE...        the same, for a file manager that starts an entry
//                                       once per selected file (gather.h)
//   tessel-open --drop TARGET FILE...   files dropped onto TARGET
//   tessel-open --help | --version
//
// The command line is read as every Tessel program reads its own (platform/commandline.h):
// options anywhere, "--drop=TARGET", "--" before names that start with a dash.
//
// Exits 0 when Tessel was started with every file (or, gathering, when the files were handed
// to the start that collects them); otherwise it says why on standard error and exits
// non-zero: without a display, where Tessel's window can't appear, nothing is started; a file
// whose name has a line break is refused, the others are handed over all the same.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"
#include "gather.h"
#include "listfile.h"
#include "platform/commandline.h"
#include "platform/nativepath.h"
#include "platform/product.h"
#include "tslext.h"

namespace {

constexpr char Usage[] =
    "usage: tessel-open [--gather] [--] FILE...\n"
    "       tessel-open --drop TARGET [--] FILE...\n"
    "       tessel-open --help | --version\n"
    "Opens " TSL_PRODUCT_NAME " with the files, as the file manager's \"" TSL_PRODUCT_NAME
    "...\" does.\n";
constexpr int ExitUsage = 2;
constexpr int ExitFailed = 1;

enum OpenOption { OpenHelp, OpenVersion, OpenDrop, OpenGather };
constexpr platform::CommandLineOption Options[] = {
    {"help", 'h', false, OpenHelp},
    {"version", 0, false, OpenVersion},
    {"drop", 0, true, OpenDrop},
    {"gather", 0, false, OpenGather},
};

// Where Tessel's window can appear, by the rule tsl itself follows: a Qt platform named, or
// an X11 or Wayland display.
bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Where the extension lies: beside this program (the build tree), else where an installation
// puts libraries, relative to where it puts programs.
std::string ExtensionPath() {
    const std::string folder = tslext::ProgramFolder();
    const std::string beside = folder + '/' + tslext::LibraryFileName;
    if (access(beside.c_str(), R_OK) == 0)
        return beside;
    return folder + '/' + TSL_BINDIR_TO_EXT + '/' + tslext::LibraryFileName;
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
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const platform::ParsedCommandLine parsed = platform::ParseCommandLine(arguments, Options);
    if (parsed.Has(OpenHelp)) {
        std::fputs(Usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : ExitFailed;
    }
    if (parsed.Has(OpenVersion)) {
        std::printf("tessel-open (" TSL_PRODUCT_NAME ") %s\n", TSL_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : ExitFailed;
    }
    if (!parsed.error.empty() || parsed.operands.empty()) {
        std::fprintf(stderr, "tessel-open: %s\n%s\n",
                     parsed.error.empty() ? "no files given" : parsed.error.c_str(),
                     platform::UsageHint("tessel-open --help").c_str());
        return ExitUsage;
    }
    const bool drop = parsed.Has(OpenDrop);
    if (drop && parsed.Has(OpenGather)) {
        std::fprintf(stderr, "tessel-open: --gather is for a selection, not for --drop\n%s\n",
                     platform::UsageHint("tessel-open --help").c_str());
        return ExitUsage;
    }
    const std::vector<std::string>& args = parsed.operands;
    // Tessel would start, find no display and end, and nothing would appear: say so here,
    // where the caller sees it, and start nothing.
    if (!HasDisplay()) {
        std::fprintf(stderr, "tessel-open: no display found, so " TSL_PRODUCT_NAME
                             " was not started: its window needs DISPLAY or WAYLAND_DISPLAY "
                             "(or run it under xvfb-run)\n");
        return ExitFailed;
    }

    std::string errorText;
    std::optional<tslext::ExtensionDriver> driver =
        tslext::ExtensionDriver::Load(ExtensionPath(), errorText);
    if (!driver) {
        std::fprintf(stderr, "tessel-open: %s\n", errorText.c_str());
        return ExitFailed;
    }
    bool refused = false;
    std::vector<std::u16string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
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
        return ExitFailed;
    if (parsed.Has(OpenGather)) {
        std::vector<std::string> native;
        for (const std::u16string& path : paths)
            native.push_back(platform::NativeFromUtf16(path));
        const std::optional<tslext::Gathered> gathered =
            tslext::Gather(native, tslext::GatherFilePath(), errorText);
        if (!gathered) {
            std::fprintf(stderr, "tessel-open: %s; these files are handed over alone\n",
                         errorText.c_str());
        } else if (gathered->role == tslext::GatherRole::Joined) {
            return refused ? ExitFailed : 0;
        } else {
            paths.clear();
            for (const std::string& path : gathered->paths)
                paths.push_back(platform::Utf16FromNative(path));
        }
    }
    const platform::com::HRESULT hr =
        drop ? driver->DropOnto(tslext::AbsolutePath(parsed.Value(OpenDrop)), paths)
             : driver->OpenSelection(paths);
    if (platform::com::Failed(hr)) {
        std::fprintf(stderr, "tessel-open: " TSL_PRODUCT_NAME " was not started (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return ExitFailed;
    }
    if (refused)
        return ExitFailed;
    return 0;
}
