#pragma once

#include <vector>

#include <QString>

// Sidecars: XMP files beside a photo that photo programs read in preference to the photo's own
// dates. Two namings are in use: NAME.EXT.xmp (one per photo) and NAME.xmp (shared by every
// file named NAME). Both are looked for with the extension in lower and in upper case.
//
// A NAME.xmp belongs to NAME.EXT only when it can be told whose it is: NAME.EXT is the only
// file of that name, or the only camera RAW file among several (a RAW file with the JPEG the
// camera made beside it: the sidecar is the RAW file's, the JPEG holds its own metadata).
// Otherwise it belongs to none of them, and no run changes it on any one's behalf.

// The sidecars of the file at path: regular files (a link is never one), each file once, in
// the order NAME.EXT.xmp, NAME.xmp.
[[nodiscard]] std::vector<QString> SidecarsOf(const QString& path);

// Whether an extension (lower case, with its dot) is that of a camera RAW file.
[[nodiscard]] bool IsRawExtension(const QString& extension);
