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
// the last bytes of the file, a TIFF's IFD0, Exif IFD and IFD1, and the entries of the other
// IFDs where RAW files keep their images: SubIFDs and the IFDs after IFD1), never the image
// data.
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
// A DNG's: when its preview was rendered, as ISO 8601 text (2014-07-04T10:00:09+02:00), which
// ExifTool lists in the EXIF form.
inline constexpr std::uint16_t PreviewDateTimeTag = 0xC71B;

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
    // A maker note: the Exif IFD's, or one a DNG keeps in its private data (the camera's
    // original notes), or a RAW file's in IFD0.
    bool makerNote = false;
    // A SubIFD, or an IFD after IFD1 (where RAW files keep their raw data and previews), holds
    // a tag other than those that describe an image's structure (its size, samples, strips or
    // tiles, colour filter, a DNG's raw-data tags): a date, XMP, a nested IFD, a tag not known.
    bool subIfds = false;
    bool moreIfds = false;
    // An IFD points to a directory of another kind that this walk does not follow, and that
    // ExifTool reads (Kodak's or Leaf's IFDs, a DNG's camera profiles or original raw file,
    // private data other than maker notes, Photoshop's document data, an Exif IFD or SubIFDs
    // outside IFD0, ...).
    bool otherDirectory = false;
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
