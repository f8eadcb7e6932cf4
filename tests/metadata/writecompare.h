#pragma once

// What the tests of in-place date writes compare: exiftool's view of files, asked through the
// running ExifToolBridge (one request for several files, no process of its own), and the
// bytes a write changed.

#include <ostream>
#include <vector>

#include <QByteArray>
#include <QString>

#include "tsl/metadata/exiflocator.h"
#include "tsl/metadata/exiftoolprotocol.h"

// A copy as the failures of the tests show it.
inline void PrintTo(const DateCopy& copy, std::ostream* out) {
    *out << '[' << copy.group << "] " << copy.tag << ": " << copy.text;
}

namespace metadatatest {

// Everything exiftool lists of each file (-a -G1 -s) but for the file system's own entries
// and exiftool's own, in the order of paths; an empty listing for every file when the request
// failed (the failure is reported to the test).
[[nodiscard]] std::vector<QByteArray> Listings(const std::vector<QString>& paths);
[[nodiscard]] QByteArray Listing(const QString& path);
// The same without the places in the file of the images a file embeds (a thumbnail's offset,
// a preview's start), which exiftool moves as it lays out a file anew; EmbeddedImages gives
// their bytes.
[[nodiscard]] std::vector<QByteArray> ListingsButPlaces(const std::vector<QString>& paths);
[[nodiscard]] QByteArray EmbeddedImages(const QString& path);

// The copies of a file's dates exiftool lists (DateCopyReadOptions).
[[nodiscard]] std::vector<DateCopy> ExifToolCopies(const QString& path);

// The bytes from a JPEG's first start of scan on: its image data.
[[nodiscard]] QByteArray ImageData(const QByteArray& jpeg);

// The walk over bytes in memory.
[[nodiscard]] std::optional<exiflocator::Location> LocateBytes(const QByteArray& bytes);

// The offsets of the bytes in which after differs from before outside the fields; all of
// them past the shorter when the sizes differ.
[[nodiscard]] std::vector<qsizetype> ChangesOutside(const QByteArray& before,
                                                    const QByteArray& after,
                                                    const std::vector<exiflocator::Field>& fields);

} // namespace metadatatest
