#pragma once

// The two extension sets of the ExifTool bridge, in one place: the bridge tests paths against
// them, and the build step tsl_desktopfiles writes the file types that the desktop entries and
// file-manager actions offer Tessel for from them (shellext/desktop/), so that the desktop never
// offers Tessel a file that the actions then refuse.
//
// Entries are lower case with the leading dot, compared exactly. No Qt, no library: the build
// step includes this header alone.

#include <array>
#include <string_view>

namespace ExtensionSets {

// Files that may be handed to ExifTool at all.
inline constexpr std::array<std::string_view, 27> Tool = {
    ".bmp", ".gif", ".jpg", ".jpeg", ".tif", ".tiff", ".cr2", ".cr3", ".dng",
    ".nef", ".nrw", ".arw", ".mp3",  ".mp4", ".m4p",  ".m4a", ".m4v", ".3gp",
    ".mov", ".x3f", ".iiq", ".rw2",  ".3fr", ".fff",  ".orf", ".raf", ".heic"};

// Files whose capture date the actions use.
inline constexpr std::array<std::string_view, 13> CaptureDate = {
    ".jpg", ".jpeg", ".cr2",  ".cr3", ".dng", ".nef", ".mp3",
    ".mp4", ".mov",  ".heic", ".arf", ".crw", ".ciff"};

// Whether a set holds an extension.
template <std::size_t N>
constexpr bool Holds(const std::array<std::string_view, N>& set, std::string_view extension) {
    for (std::string_view entry : set)
        if (entry == extension)
            return true;
    return false;
}

// A file the actions accept: its capture date is used (CaptureDate) and ExifTool is given it
// to read and write that date (Tool). The capture-date entries that ExifTool is never given
// (".arf", ".crw", ".ciff") can't be read nor written, so the actions refuse those files.
constexpr bool IsActionType(std::string_view extension) {
    return Holds(CaptureDate, extension) && Holds(Tool, extension);
}

} // namespace ExtensionSets
