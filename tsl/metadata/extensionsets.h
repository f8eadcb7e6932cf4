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

// Files that may be handed to ExifTool at all: those whose capture date the actions use, and
// a few it reads but writes no date of (Hasselblad's 3FR, and FFF, which ExifTool 12.57 writes
// only when told to pass over its warning that Phocus may not update the previews), and XMP
// sidecars, whose dates move with their photo's (no action takes one on its own).
inline constexpr std::array<std::string_view, 46> Tool = {
    ".jpg", ".jpeg", ".tif", ".tiff", ".png", ".webp", ".heic", ".heif", ".hif", ".avif",
    ".jxl", ".arw",  ".arq", ".sr2",  ".cr2", ".cr3",  ".crw",  ".ciff", ".dng", ".erf",
    ".fff", ".gpr",  ".iiq", ".mef",  ".mos", ".mrw",  ".nef",  ".nrw",  ".orf", ".ori",
    ".pef", ".raf",  ".raw", ".rw2",  ".rwl", ".srw",  ".x3f",  ".mp4",  ".mov", ".m4v",
    ".3gp", ".3g2",  ".bmp", ".gif",  ".3fr", ".xmp"};

// Files whose capture date the actions use: every type whose dates ExifTool 12.57 writes among
// still images (JPEG, TIFF, PNG, WebP, HEIF, AVIF, JPEG XL), camera RAW files and QuickTime
// movies. No sound files: none holds a capture date of a picture.
inline constexpr std::array<std::string_view, 41> CaptureDate = {
    ".jpg", ".jpeg", ".tif", ".tiff", ".png", ".webp", ".heic", ".heif", ".hif", ".avif", ".jxl",
    ".arw", ".arq",  ".sr2", ".cr2",  ".cr3", ".crw",  ".ciff", ".dng",  ".erf", ".gpr",  ".iiq",
    ".mef", ".mos",  ".mrw", ".nef",  ".nrw", ".orf",  ".ori",  ".pef",  ".raf", ".raw",  ".rw2",
    ".rwl", ".srw",  ".x3f", ".mp4",  ".mov", ".m4v",  ".3gp",  ".3g2"};

// Whether a set holds an extension.
template <std::size_t N>
constexpr bool Holds(const std::array<std::string_view, N>& set, std::string_view extension) {
    for (std::string_view entry : set)
        if (entry == extension)
            return true;
    return false;
}

// A file the actions accept: its capture date is used (CaptureDate) and ExifTool is given it
// to read and write that date (Tool).
constexpr bool IsActionType(std::string_view extension) {
    return Holds(CaptureDate, extension) && Holds(Tool, extension);
}

} // namespace ExtensionSets
