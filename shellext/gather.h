#pragma once

// Gathering the files of one selection that a file manager hands over in several starts of
// tessel-open (some start an entry once per selected file, each start with one file), so that
// they open in one window.
//
// The first start of a gathering collects: it keeps the gather file (GatherFilePath) and waits
// until no other start has added to it for QuietPeriod, then takes every path in it and goes
// on with them. A start that finds a collector waiting adds its paths to the gather file and is
// done. Every step is taken under an exclusive lock of the file (flock). POSIX only, no Qt.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tslext {

// How long the collector waits for more starts after the last one.
inline constexpr std::chrono::milliseconds QuietPeriod{400};

// The gather file of this user: in $XDG_RUNTIME_DIR (the user's own folder) when it names a
// folder, otherwise in the temporary folder, named after the user's id.
[[nodiscard]] std::string GatherFilePath();

enum class GatherRole {
    Collector, // the paths of every start that joined are in the result: go on with them
    Joined,    // the paths were handed to the collector waiting: nothing more to do
};

struct Gathered {
    GatherRole role = GatherRole::Collector;
    std::vector<std::string> paths; // the collector's: its own first, then the others'
};

// Joins a gathering with these paths (full paths, without line feeds), or starts one and
// collects. nullopt with errorText when the gather file can't be used (then the caller goes
// on with its own paths alone).
[[nodiscard]] std::optional<Gathered> Gather(const std::vector<std::string>& paths,
                                             const std::string& gatherFile, std::string& errorText);

} // namespace tslext
