#pragma once

// The list-and-start procedure of the extension: write the paths into a new list file and
// start the host program with it. POSIX only (no Qt: this runs inside file managers).
// Thread-safe: it keeps no state of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace tslext {

// One line of a list file: the path in UTF-16 little-endian followed by a line feed. The file
// is the byte-order mark (FF FE) followed by one line per path, nothing after the last one.
[[nodiscard]] std::string ListLineBytes(std::u16string_view path);

// The host program: "tsl" in the folder of this module; once installed, programs live in
// their own folder, so when the module's folder holds none the installed one is taken.
[[nodiscard]] std::string HostProgramPath();

// Writes the list of files into a new list file in the temporary folder (listfile.h) and
// starts the host without waiting: with the list file as its one argument, or, given a
// droplet, with -droplet DROPLET -file LIST. A path with a line break can't be listed: it is
// left out, with a note. Other failures end it quietly (a note on standard error) and remove
// the list file it began; false when no host was started.
bool ListAndStart(const platform::com::DropFileList& files,
                  const std::optional<std::u16string>& droplet);

} // namespace tslext
