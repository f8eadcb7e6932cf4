/*
 * Gives the tests two views of a photo to compare: what exiftool reports about it, and its raw
 * bytes. The exiftool views all go through Ask, which sends one request to the running bridge and
 * sorts the reply by file, so the bridge must be started first. The byte helpers work on arrays
 * already read and need no exiftool.
 */
#include "writecompare.h"

#include <algorithm>
#include <string>

#include <QByteArrayList>

#include <gtest/gtest.h>

#include "tsl/metadata/datecopies.h"
#include "tsl/metadata/exiftoolbridge.h"

namespace metadatatest {

namespace {

// The answer of one read request about the files: its listing lines, cut into each file's
// part; with whole, the whole answer about the one file.
std::vector<QByteArray> Ask(const std::vector<std::string>& options,
                            const std::vector<QString>& paths, bool whole = false) {
    std::vector<std::string> typePaths;
    for (const QString& path : paths)
        typePaths.push_back(path.toStdString());
    std::vector<std::string> toolPaths = typePaths;
    const ExifToolResult result =
        ExifToolBridge::Instance().ReadTagOfFiles(options, typePaths, toolPaths);
    // The bytes of an embedded image come with exiftool's warning when they are no image
    // (the stand-ins of the samples).
    const bool answered =
        result.Succeeded() || (whole && result.failure == ExifToolFailure::ErrorOutput);
    EXPECT_TRUE(answered) << result.text;
    // One part for each path, in the order of paths, even after a failure; the callers for a
    // single file rely on this when they take front().
    std::vector<QByteArray> parts(paths.size());
    if (!answered)
        return parts;
    if (whole) {
        // Image bytes may hold line breaks, so the reply is kept uncut. This needs exactly one
        // path.
        parts[0] = QByteArray::fromStdString(result.reply);
        return parts;
    }
    // exiftool heads each file's part with "======== <path>" when it is asked about several;
    // a listing's own lines begin with the group.
    std::size_t file = 0;
    for (const QByteArray& line : QByteArray::fromStdString(result.reply).split('\n')) {
        if (line.startsWith("======== ")) {
            const auto at =
                std::find(toolPaths.begin(), toolPaths.end(), line.mid(9).toStdString());
            EXPECT_NE(at, toolPaths.end()) << line.toStdString();
            // A path that is not found gives parts.size(), and the check below then drops its
            // lines instead of adding them to another file.
            file = static_cast<std::size_t>(at - toolPaths.begin());
        } else if (line.startsWith('[') && file < parts.size()) {
            parts[file] += line + '\n';
        }
    }
    return parts;
}

} // namespace

// The System group is left out because file name and times differ even between identical copies.
std::vector<QByteArray> Listings(const std::vector<QString>& paths) {
    return Ask({"-a", "-G1", "-s", "--System:all", "--ExifTool:all"}, paths);
}

// Leaves out the tags that say where image data lies, since these offsets can differ between files
// whose content is the same.
std::vector<QByteArray> ListingsButPlaces(const std::vector<QString>& paths) {
    std::vector<std::string> options{"-a", "-G1", "-s", "--System:all", "--ExifTool:all"};
    for (const char* place : {"ThumbnailOffset", "PreviewImageStart", "JpgFromRawStart",
                              "OtherImageStart", "StripOffsets", "TileOffsets"})
        options.push_back(std::string("--") + place);
    return Ask(options, paths);
}

QByteArray EmbeddedImages(const QString& path) {
    return Ask({"-b", "-a", "-ThumbnailImage", "-PreviewImage", "-JpgFromRaw", "-OtherImage"},
               {path}, true)
        .front();
}

QByteArray Listing(const QString& path) {
    return Listings({path}).front();
}

std::vector<DateCopy> ExifToolCopies(const QString& path) {
    return ExifToolProtocol::ParseDateCopies(
        Ask(DateCopyReadOptions(), {path}).front().toStdString());
}

// Everything from the first FF DA, the JPEG marker that starts a scan; without one, the whole
// array.
QByteArray ImageData(const QByteArray& jpeg) {
    return jpeg.mid(jpeg.indexOf(QByteArray("\xFF\xDA", 2)));
}

std::optional<exiflocator::Location> LocateBytes(const QByteArray& bytes) {
    return exiflocator::LocateInBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                static_cast<std::size_t>(bytes.size())));
}

// Bytes past the end of the shorter array count as changed. A field at offset 100 with count 20
// covers 100 to 119, so a change at 119 is accepted and one at 120 is returned.
std::vector<qsizetype> ChangesOutside(const QByteArray& before, const QByteArray& after,
                                      const std::vector<exiflocator::Field>& fields) {
    std::vector<qsizetype> changes;
    const qsizetype common = std::min(before.size(), after.size());
    for (qsizetype i = 0; i < std::max(before.size(), after.size()); ++i) {
        if (i < common && before[i] == after[i])
            continue;
        const auto at = static_cast<std::uint64_t>(i);
        if (std::none_of(fields.begin(), fields.end(), [&](const exiflocator::Field& f) {
                return at >= f.offset && at < f.offset + f.count;
            }))
            changes.push_back(i);
    }
    return changes;
}

} // namespace metadatatest
