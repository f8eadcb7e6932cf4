#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QString>

#include "tsl/metadata/exiflocator.h"
#include "tsl/metadata/exiftoolprotocol.h"
#include "tsl/metadata/photowrite.h"

// The dates of a JPEG or TIFF-structured photo read and changed in place, without ExifTool,
// where the EXIF locator covers every copy of them: the copies are fixed-length text fields,
// so a new date of the same form takes the bytes of the old one and nothing else of the file
// moves. ExifTool stays the way for everything else, and the copies given here are the ones
// ExifTool lists for the same file (DateCopyReadOptions), so that both ways feed the same
// computations and journal.
namespace nativedates {

// Whether files of the path's type are looked at here at all (by extension: JPEG, TIFF and
// the TIFF-structured RAW files whose dates ExifTool writes in place of the old ones).
[[nodiscard]] bool IsNativeType(const QString& path);

// The copies a located file holds, as ExifTool lists them: nullopt unless the location covers
// every date (CoversEveryDate) and each date and offset is in the plain form that ExifTool
// prints as it is stored ("YYYY:MM:DD HH:MM:SS", "+HH:MM").
[[nodiscard]] std::optional<std::vector<DateCopy>> CopiesOf(const exiflocator::Location& location);

// The copies of an open file (read with pread, the file's offset unmoved); nullopt where the
// file is no native type or its copies are not all covered.
[[nodiscard]] std::optional<std::vector<DateCopy>> ReadCopies(int fd, const QString& path);
// The same of the file at path, opened for reading without moving its accessed time where the
// system allows that (the owner's files, or root); links are followed.
[[nodiscard]] std::optional<std::vector<DateCopy>> ReadCopies(const QString& path);

// How an in-place write came out.
enum class PatchResult {
    NotNative, // the change can't be made in place (nothing was touched): write it another way
    Written,   // the file holds the change, durably
    Failed,    // refused or failed; error says why and whether the file is as it was
};

// Makes the assignments in the locked photo in place: each must set a date or offset field
// the file holds, in the plain form, to a text of the same length (the old one is kept
// otherwise), and the fields must lie within one page of the file, so that one write changes
// them all or none (a process killed in the middle of a write into one page leaves either).
// Under the lock, the photo must still be the file that was locked and hold the old texts;
// the new bytes are written with one pwrite, made durable and read back. With keepModified
// the photo keeps the modified time it had when locked.
[[nodiscard]] PatchResult Patch(const PhotoLock& photo,
                                const std::vector<CopyAssignment>& assignments, bool keepModified,
                                std::string& error);

// The same in steps, for several photos written together: the bytes a change writes in place
// (from the first field it changes to the end of the last), worked out under the lock; nullopt
// when the change can't be made in place (error empty: nothing was touched, write it another
// way) or is refused (error says why).
struct PatchBytes {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};
[[nodiscard]] std::optional<PatchBytes> PreparePatch(const PhotoLock& photo,
                                                     const std::vector<CopyAssignment>& assignments,
                                                     std::string& error);
// Writes them with one pwrite, unless the photo changed since it was locked; not yet durable.
[[nodiscard]] bool WritePatch(const PhotoLock& photo, const PatchBytes& patch, std::string& error);
// Makes what was written into the photos durable, waiting for each disk once; for each photo
// the reason it may not be (empty when it is).
[[nodiscard]] std::vector<std::string> MakeDurable(std::span<const PhotoLock* const> photos);
// Once durable: reads the bytes back, and with keepModified gives the photo back the modified
// time it had when locked. False with the reason when they don't read back as written.
[[nodiscard]] bool ConfirmPatch(const PhotoLock& photo, const PatchBytes& patch, bool keepModified,
                                std::string& error);

} // namespace nativedates
