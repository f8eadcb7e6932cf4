/*
 * Finds the XMP sidecars that belong to a photo, by looking at the names beside it on disk.
 * SidecarsOf first takes those named after the photo's full name, then those named after its stem,
 * which several files may share. For the shared form, FilesNamed gathers the files with that stem
 * and IsRawExtension helps pick the one owner. Files are told apart by device and inode, not by
 * spelling.
 */
#include "sidecars.h"

#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>

#include "platform/files.h"
#include "tsl/metadata/extensionsets.h"

namespace {

// The types that are no camera RAW file: everything else that ExifTool is given is one.
constexpr std::string_view NotRaw[] = {".jpg",  ".jpeg", ".tif",  ".tiff", ".png", ".webp", ".heic",
                                       ".heif", ".hif",  ".avif", ".jxl",  ".mp4", ".mov",  ".m4v",
                                       ".3gp",  ".3g2",  ".bmp",  ".gif",  ".xmp"};

std::optional<struct stat> RegularFile(const QString& path) {
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link counts neither as a photo nor as a sidecar.
    if (lstat(platform::NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st;
}

// The files named stem plus one of the extensions ExifTool is given, each file once (a file
// system that ignores case finds the same file under both spellings).
std::vector<QString> FilesNamed(const QString& stem) {
    std::vector<QString> found;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (std::string_view extension : ExtensionSets::Tool) {
        if (extension == ".xmp")
            continue;
        const QString lower = QString::fromLatin1(extension.data(), extension.size());
        for (const QString& spelling : {lower, lower.toUpper()}) {
            const QString path = stem + spelling;
            if (const auto st = RegularFile(path);
                st && seen.emplace(st->st_dev, st->st_ino).second)
                found.push_back(path);
        }
    }
    return found;
}

} // namespace

// Takes the extension with its dot, in either case. A type added to ExtensionSets::Tool counts as
// RAW until NotRaw lists it too.
bool IsRawExtension(const QString& extension) {
    const std::string text = extension.toLower().toStdString();
    if (!ExtensionSets::Holds(ExtensionSets::Tool, text))
        return false;
    for (std::string_view other : NotRaw)
        if (other == text)
            return false;
    return true;
}

std::vector<QString> SidecarsOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const auto photo = RegularFile(path);
    // A name without a dot, or with its only dot in front (/a/.jpg: slash 2, dot 3), has no stem
    // to share.
    if (!photo || dot <= slash + 1)
        return {};
    const auto isPhoto = [&photo](const QString& file) {
        const auto st = RegularFile(file);
        return st && st->st_dev == photo->st_dev && st->st_ino == photo->st_ino;
    };
    const QString stem = path.left(dot);
    std::vector<QString> sidecars;
    // Starts with the photo itself, so that an .xmp file given as path is not its own sidecar.
    std::set<std::pair<dev_t, ino_t>> seen{{photo->st_dev, photo->st_ino}};
    const auto add = [&](const QString& candidate) {
        if (const auto st = RegularFile(candidate);
            st && seen.emplace(st->st_dev, st->st_ino).second)
            sidecars.push_back(candidate);
    };
    for (const char* suffix : {".xmp", ".XMP"})
        add(path + QLatin1String(suffix));
    const QString shared[] = {stem + QStringLiteral(".xmp"), stem + QStringLiteral(".XMP")};
    if (!RegularFile(shared[0]) && !RegularFile(shared[1]))
        return sidecars;
    // The shared naming: whose is it?
    const std::vector<QString> named = FilesNamed(stem);
    std::vector<QString> raws;
    for (const QString& file : named)
        if (IsRawExtension(file.mid(file.lastIndexOf(QLatin1Char('.')))))
            raws.push_back(file);
    // One RAW file beside one JPEG: the RAW file owns the sidecar, the JPEG gets none. With two
    // RAW files, neither does.
    const bool mine =
        (named.size() == 1 && isPhoto(named[0])) || (raws.size() == 1 && isPhoto(raws[0]));
    if (mine)
        for (const QString& candidate : shared)
            add(candidate);
    return sidecars;
}
