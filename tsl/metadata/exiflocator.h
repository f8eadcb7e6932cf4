#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Where a JPEG or a TIFF-structured file (TIFF, DNG and most camera RAW files) keeps its EXIF
// dates: the offset in the file of each date field and its text, and whether the file holds
// other places a date may be kept in (XMP, IPTC, a second EXIF block, a maker note), which this
// walk does not cover. Only the metadata is read (a JPEG's segments up to its image data and
// the last bytes of the file, a TIFF's IFD0, Exif IFD and IFD1), never the image data.
//
// Anything the walk does not fully understand (offsets or counts that reach past the end,
// IFDs that lead back to one another, a tag twice, fields that overlap, an unusual header)
// gives no location at all: the file is then left to ExifTool.
namespace exiflocator {

enum class Ifd { Ifd0, Exif, Ifd1 };

// EXIF tags this walk reports.
inline constexpr std::uint16_t ModifyDateTag = 0x0132;
inline constexpr std::uint16_t DateTimeOriginalTag = 0x9003;
inline constexpr std::uint16_t CreateDateTag = 0x9004;
inline constexpr std::uint16_t OffsetTimeTag = 0x9010;
inline constexpr std::uint16_t OffsetTimeOriginalTag = 0x9011;
inline constexpr std::uint16_t OffsetTimeDigitizedTag = 0x9012;
inline constexpr std::uint16_t SubSecTimeTag = 0x9290;
inline constexpr std::uint16_t SubSecTimeOriginalTag = 0x9291;
inline constexpr std::uint16_t SubSecTimeDigitizedTag = 0x9292;

// One ASCII field: its tag, the IFD that holds it, where its bytes lie in the file (count of
// them, the closing NUL included) and its text up to the first NUL.
struct Field {
    std::uint16_t tag = 0;
    Ifd ifd = Ifd::Ifd0;
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
    std::string text;
    bool operator==(const Field&) const = default;
};

struct Location {
    bool bigEndian = false;
    std::vector<Field> fields; // in the order found
    // Places the walk does not cover.
    bool xmp = false;         // an XMP packet (JPEG APP1, TIFF tag 700)
    bool extendedXmp = false; // JPEG extended XMP
    bool iptc = false;        // IPTC or Photoshop resources (JPEG APP13, TIFF tags 33723, 34377)
    bool secondExif = false;  // a JPEG with more than one EXIF block
    bool makerNote = false;   // the Exif IFD holds a maker note
    bool subIfds = false;     // IFD0 points to SubIFDs (RAW files keep more images there)
    bool moreIfds = false;    // an IFD after IFD1
    // A JPEG segment other than those known to keep no date (JFIF, JFXX, EXIF, XMP, ICC
    // profile, multi-picture index, Photoshop, Adobe, Ducky, comments): a maker's or program's
    // own segment, which may keep a date of its own (FLIR, Casio, CIFF, Ricoh, ...).
    bool otherSegment = false;
    // Data after a JPEG's image (the file does not end with the end-of-image marker, but for
    // zero bytes of padding): a trailer that may keep IPTC or other dates (AFCP, FotoStation,
    // Photo Mechanic, Samsung, ...).
    bool trailer = false;
    std::string make; // IFD0's Make, when given

    // The field of a tag in an IFD, or null.
    [[nodiscard]] const Field* Find(std::uint16_t tag, Ifd ifd) const;
    // Whether every date the file holds is among the fields: nothing named above is there,
    // but for a maker note of a maker whose notes keep no copy of the date that ExifTool moves.
    [[nodiscard]] bool CoversEveryDate() const;
};

// Reads length bytes at offset into the buffer; false when they aren't all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The walk over a file of size bytes read through read. nullopt for a file that is neither a
// JPEG nor a TIFF-structured file, or that the walk does not fully understand.
[[nodiscard]] std::optional<Location> Locate(const ReadAt& read, std::uint64_t size);
// The same over bytes in memory.
[[nodiscard]] std::optional<Location> LocateInBytes(std::span<const std::uint8_t> bytes);
// The same over an open file, with pread (the file's offset is not moved).
[[nodiscard]] std::optional<Location> LocateInFile(int fd);

} // namespace exiflocator
