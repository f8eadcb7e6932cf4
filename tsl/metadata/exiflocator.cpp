#include "exiflocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace exiflocator {

namespace {

// Bounds that no sound file comes near; beyond them the file is left to ExifTool.
constexpr std::uint32_t MaxIfdEntries = 1000;
constexpr std::uint32_t MaxSubIfds = 16;
constexpr std::size_t MaxIfds = 64;
constexpr std::size_t MaxPrivateRecords = 16;
constexpr std::size_t MaxJpegSegments = 4096;
constexpr std::uint32_t MaxTextBytes = 256;
// The end of a JPEG read to tell whether anything follows its image (zero padding may).
constexpr std::size_t TailBytes = 4096;

constexpr std::uint16_t MakeTag = 0x010F;
constexpr std::uint16_t ExifIfdTag = 0x8769;
constexpr std::uint16_t MakerNoteTag = 0x927C;
constexpr std::uint16_t SubIfdsTag = 0x014A;
constexpr std::uint16_t XmpTag = 0x02BC;
constexpr std::uint16_t IptcTag = 0x83BB;
constexpr std::uint16_t AfcpIptcTag = 0x8568;
constexpr std::uint16_t PhotoshopTag = 0x8649;
constexpr std::uint16_t DngPrivateDataTag = 0xC634;
constexpr std::uint16_t AsciiType = 2;
constexpr std::uint16_t LongType = 4;
constexpr std::uint16_t IfdType = 13;

bool IsReportedTag(std::uint16_t tag) {
    switch (tag) {
    case ModifyDateTag:
    case DateTimeOriginalTag:
    case CreateDateTag:
    case OffsetTimeTag:
    case OffsetTimeOriginalTag:
    case OffsetTimeDigitizedTag:
    case SubSecTimeTag:
    case SubSecTimeOriginalTag:
    case SubSecTimeDigitizedTag:
    case PreviewDateTimeTag:
        return true;
    default:
        return false;
    }
}

// The tags that describe only an image's structure, as ExifTool's EXIF table names them (the
// few it knows by number alone say so): an IFD beside IFD0, the Exif IFD and IFD1 that holds
// nothing else keeps no date. In ascending order.
constexpr std::uint16_t StructureTags[] = {
    0x00FE, // SubfileType
    0x00FF, // OldSubfileType
    0x0100, // ImageWidth
    0x0101, // ImageHeight
    0x0102, // BitsPerSample
    0x0103, // Compression
    0x0106, // PhotometricInterpretation
    0x0107, // Thresholding
    0x0108, // CellWidth
    0x0109, // CellLength
    0x010A, // FillOrder
    0x0111, // StripOffsets (PreviewImageStart, JpgFromRawStart)
    0x0112, // Orientation
    0x0115, // SamplesPerPixel
    0x0116, // RowsPerStrip
    0x0117, // StripByteCounts (PreviewImageLength, JpgFromRawLength)
    0x0118, // MinSampleValue
    0x0119, // MaxSampleValue
    0x011A, // XResolution
    0x011B, // YResolution
    0x011C, // PlanarConfiguration
    0x0122, // GrayResponseUnit
    0x0123, // GrayResponseCurve
    0x0124, // T4Options
    0x0125, // T6Options
    0x0128, // ResolutionUnit
    0x012D, // TransferFunction
    0x013D, // Predictor
    0x013E, // WhitePoint
    0x013F, // PrimaryChromaticities
    0x0140, // ColorMap
    0x0141, // HalftoneHints
    0x0142, // TileWidth
    0x0143, // TileLength
    0x0144, // TileOffsets
    0x0145, // TileByteCounts
    0x0152, // ExtraSamples
    0x0153, // SampleFormat
    0x0154, // SMinSampleValue
    0x0155, // SMaxSampleValue
    0x015B, // JPEGTables
    0x0200, // JPEGProc
    0x0201, // ThumbnailOffset (PreviewImageStart, JpgFromRawStart, OtherImageStart)
    0x0202, // ThumbnailLength (PreviewImageLength, JpgFromRawLength, OtherImageLength)
    0x0203, // JPEGRestartInterval
    0x0205, // JPEGLosslessPredictors
    0x0206, // JPEGPointTransforms
    0x0207, // JPEGQTables
    0x0208, // JPEGDCTables
    0x0209, // JPEGACTables
    0x0211, // YCbCrCoefficients
    0x0212, // YCbCrSubSampling
    0x0213, // YCbCrPositioning
    0x0214, // ReferenceBlackWhite
    0x828D, // CFARepeatPatternDim
    0x828E, // CFAPattern2
    0x9217, // SensingMethod
    0xC5D8, // found in CR2 images (Canon's raw slices)
    0xC5D9, // found in CR2 images
    0xC5E0, // CR2CFAPattern
    0xC616, // CFAPlaneColor
    0xC617, // CFALayout
    0xC618, // LinearizationTable
    0xC619, // BlackLevelRepeatDim
    0xC61A, // BlackLevel
    0xC61B, // BlackLevelDeltaH
    0xC61C, // BlackLevelDeltaV
    0xC61D, // WhiteLevel
    0xC61E, // DefaultScale
    0xC61F, // DefaultCropOrigin
    0xC620, // DefaultCropSize
    0xC62D, // BayerGreenSplit
    0xC631, // ChromaBlurRadius
    0xC632, // AntiAliasStrength
    0xC640, // RawImageSegmentation
    0xC65C, // BestQualityScale
    0xC68D, // ActiveArea
    0xC68E, // MaskedAreas
    0xC6C5, // SRawType
    0xC6DC, // found in CR2 images
    0xC6DD, // found in CR2 images
    0xC6F7, // NoiseReductionApplied
    0xC716, // PreviewApplicationName
    0xC717, // PreviewApplicationVersion
    0xC718, // PreviewSettingsName
    0xC719, // PreviewSettingsDigest
    0xC71A, // PreviewColorSpace
    0xC71E, // SubTileBlockSize
    0xC71F, // RowInterleaveFactor
    0xC740, // OpcodeList1
    0xC741, // OpcodeList2
    0xC74E, // OpcodeList3
    0xC761, // NoiseProfile
    0xC7AA, // CacheVersion
    0xC7B5, // DefaultUserCrop
    0xC7D5, // NikonNEFInfo (lens corrections, no tag ExifTool lists)
    0xC7D6, // found in Nikon's NEF images
    0xCD2D, // ProfileGainTableMap
    0xCD2E, // SemanticName
    0xCD30, // SemanticInstanceID
    0xCD38, // MaskSubArea
};

bool IsStructureTag(std::uint16_t tag) {
    return std::binary_search(std::begin(StructureTags), std::end(StructureTags), tag);
}

// Tags of IFD0, the Exif IFD or IFD1 that lead to a directory of another kind, which ExifTool
// reads and this walk does not: Microsoft's stitching, Kodak's, Leaf's, a TIFF's global
// parameters, Photoshop's document data, a DNG's original raw file and its camera profiles.
bool IsOtherDirectoryTag(std::uint16_t tag) {
    switch (tag) {
    case 0x0190: // GlobalParametersIFD
    case 0x4748: // StitchInfo
    case 0x8290: // KodakIFD
    case 0x8606: // LeafData
    case 0x888A: // LeafSubIFD
    case 0x935C: // ImageSourceData
    case 0xC68C: // OriginalRawFileData
    case 0xC6F5: // ProfileIFD
    case 0xFE00: // KDC_IFD
        return true;
    default:
        return false;
    }
}

// Which IFD an entry is in: one of the three whose dates are reported, or one that holds an
// image of a RAW file (a SubIFD or an IFD after IFD1), whose tags must all be structure.
enum class Walked { Ifd0, Exif, Ifd1, SubIfd, MoreIfd };

// A TIFF structure that starts at base in the file and may reach up to limit (exclusive).
class TiffWalk {
public:
    TiffWalk(const ReadAt& read, std::uint64_t base, std::uint64_t limit, Location& location)
        : m_read(read), m_base(base), m_limit(limit), m_location(location) {}

    bool Walk() {
        std::array<std::uint8_t, 8> header{};
        if (!Read(0, header))
            return false;
        if (header[0] == 'I' && header[1] == 'I')
            m_big = false;
        else if (header[0] == 'M' && header[1] == 'M')
            m_big = true;
        else
            return false;
        m_location.bigEndian = m_big;
        if (U16(&header[2]) != 42)
            return false;
        const std::uint32_t ifd0 = U32(&header[4]);
        std::uint32_t exif = 0;
        std::uint32_t ifd1 = 0;
        std::vector<std::uint32_t> subIfds;
        if (!WalkIfd(ifd0, Walked::Ifd0, &exif, &ifd1, &subIfds))
            return false;
        if (exif != 0 && !WalkIfd(exif, Walked::Exif, nullptr, nullptr, nullptr))
            return false;
        if (ifd1 != 0) {
            std::uint32_t next = 0;
            if (!WalkIfd(ifd1, Walked::Ifd1, nullptr, &next, nullptr) ||
                !WalkChain(next, Walked::MoreIfd))
                return false;
        }
        // Each SubIFD and the IFDs it leads to.
        for (const std::uint32_t subIfd : subIfds)
            if (!WalkChain(subIfd, Walked::SubIfd))
                return false;
        return true;
    }

private:
    bool Read(std::uint64_t offset, std::span<std::uint8_t> into) const {
        if (offset > m_limit - m_base || into.size() > m_limit - m_base - offset)
            return false;
        return m_read(m_base + offset, into);
    }
    [[nodiscard]] std::uint16_t U16(const std::uint8_t* p) const {
        return m_big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                     : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    [[nodiscard]] std::uint32_t U32(const std::uint8_t* p) const {
        return m_big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                        std::uint32_t{p[2]} << 8 | p[3])
                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                        std::uint32_t{p[1]} << 8 | p[0]);
    }

    // Walks the IFD at offset (none when 0) and every IFD after it.
    bool WalkChain(std::uint32_t offset, Walked walked) {
        while (offset != 0) {
            std::uint32_t next = 0;
            if (!WalkIfd(offset, walked, nullptr, &next, nullptr))
                return false;
            offset = next;
        }
        return true;
    }

    // A DNG's private data (or a RAW file's maker note kept there): the Adobe kind is a list of
    // records, of which the camera's maker notes ("MakN") are one; ExifTool reads the others
    // too (a CRW's, a RAF's, Kodak's, Leaf's directories), which are not walked. Only the
    // records' heads are read. False when the data lies outside the file.
    bool PrivateData(const std::uint8_t* entry, std::uint64_t entryAt) {
        constexpr std::string_view adobe("Adobe\0", 6);
        m_location.makerNote = true;
        const std::uint32_t n = U32(entry + 4);
        const std::uint64_t start = n <= 4 ? entryAt + 8 : U32(entry + 8);
        std::array<std::uint8_t, adobe.size()> kind{};
        if (n < kind.size())
            return true;
        if (!Read(start, kind))
            return false;
        if (std::memcmp(kind.data(), adobe.data(), adobe.size()) != 0)
            return true;
        std::uint64_t at = adobe.size();
        std::size_t records = 0;
        while (n - at >= 8) {
            std::array<std::uint8_t, 8> head{};
            if (!Read(start + at, head))
                return false;
            if (++records > MaxPrivateRecords || std::memcmp(head.data(), "MakN", 4) != 0) {
                m_location.otherDirectory = true;
                return true;
            }
            // The records' sizes are big-endian whatever the file's order.
            const std::uint32_t size = std::uint32_t{head[4]} << 24 | std::uint32_t{head[5]} << 16 |
                                       std::uint32_t{head[6]} << 8 | head[7];
            if (size > n - at - 8) {
                m_location.otherDirectory = true;
                return true;
            }
            at += 8 + std::uint64_t{size};
        }
        return true;
    }

    // Walks one IFD: reports its date fields (IFD0, Exif IFD and IFD1) or whether it holds
    // anything but an image's structure (the others). *exif gets the Exif IFD's offset and
    // *subIfds the SubIFDs' (IFD0 only), *next the next IFD's.
    bool WalkIfd(std::uint32_t offset, Walked walked, std::uint32_t* exif, std::uint32_t* next,
                 std::vector<std::uint32_t>* subIfds) {
        // Each IFD once: one that leads back to another is no sound structure.
        if (offset < 8 || m_seen.size() >= MaxIfds ||
            std::find(m_seen.begin(), m_seen.end(), offset) != m_seen.end())
            return false;
        m_seen.push_back(offset);
        std::array<std::uint8_t, 2> countBytes{};
        if (!Read(offset, countBytes))
            return false;
        const std::uint32_t count = U16(countBytes.data());
        if (count == 0 || count > MaxIfdEntries)
            return false;
        std::vector<std::uint8_t> entries(std::size_t{count} * 12);
        if (!Read(offset + 2, entries))
            return false;
        if (next) {
            // The pointer to the next IFD; some writers leave it out of the last one.
            std::array<std::uint8_t, 4> nextBytes{};
            *next = Read(offset + 2 + entries.size(), nextBytes) ? U32(nextBytes.data()) : 0;
        }
        std::vector<std::uint16_t> tags;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = &entries[std::size_t{i} * 12];
            const std::uint64_t entryAt = offset + 2 + std::uint64_t{i} * 12;
            const std::uint16_t tag = U16(e);
            const std::uint16_t type = U16(e + 2);
            const std::uint32_t n = U32(e + 4);
            if (std::find(tags.begin(), tags.end(), tag) != tags.end())
                return false; // a tag twice: which one counts is a reader's guess
            tags.push_back(tag);
            if (walked == Walked::SubIfd || walked == Walked::MoreIfd) {
                if (!IsStructureTag(tag))
                    (walked == Walked::SubIfd ? m_location.subIfds : m_location.moreIfds) = true;
                continue;
            }
            const Ifd ifd = walked == Walked::Ifd0   ? Ifd::Ifd0
                            : walked == Walked::Exif ? Ifd::Exif
                                                     : Ifd::Ifd1;
            if (tag == ExifIfdTag || tag == SubIfdsTag) {
                // Followed from IFD0 alone.
                if (ifd != Ifd::Ifd0) {
                    m_location.otherDirectory = true;
                    continue;
                }
                if (tag == ExifIfdTag) {
                    if ((type != LongType && type != IfdType) || n != 1)
                        return false;
                    *exif = U32(e + 8);
                    if (*exif == 0)
                        return false;
                } else if (!SubIfdOffsets(e, entryAt, *subIfds)) {
                    return false;
                }
                continue;
            }
            if (tag == MakerNoteTag)
                m_location.makerNote = true;
            if (tag == DngPrivateDataTag && !PrivateData(e, entryAt))
                return false;
            if (tag == XmpTag)
                m_location.xmp = true;
            if (tag == IptcTag || tag == AfcpIptcTag || tag == PhotoshopTag)
                m_location.iptc = true;
            if (IsOtherDirectoryTag(tag))
                m_location.otherDirectory = true;
            const bool reported = IsReportedTag(tag);
            if (!reported && !(ifd == Ifd::Ifd0 && tag == MakeTag))
                continue;
            // A date or its companions in another form than text is not understood.
            if (type != AsciiType || n == 0 || n > MaxTextBytes)
                return false;
            const std::uint64_t at = n <= 4 ? entryAt + 8 : U32(e + 8);
            std::vector<std::uint8_t> bytes(n);
            if (!Read(at, bytes))
                return false;
            const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
            std::string text(bytes.begin(), end);
            if (!reported) {
                m_location.make = std::move(text);
                continue;
            }
            const Field field{tag, ifd, m_base + at, n, std::move(text)};
            // Fields that share bytes can't be written one by one.
            for (const Field& other : m_location.fields)
                if (field.offset < other.offset + other.count &&
                    other.offset < field.offset + field.count)
                    return false;
            m_location.fields.push_back(field);
        }
        return true;
    }

    // The offsets of the SubIFDs an IFD0 entry lists (one inside the entry, more after it).
    bool SubIfdOffsets(const std::uint8_t* entry, std::uint64_t entryAt,
                       std::vector<std::uint32_t>& subIfds) const {
        const std::uint16_t type = U16(entry + 2);
        const std::uint32_t n = U32(entry + 4);
        if ((type != LongType && type != IfdType) || n == 0 || n > MaxSubIfds)
            return false;
        std::vector<std::uint8_t> bytes(std::size_t{n} * 4);
        if (!Read(n == 1 ? entryAt + 8 : U32(entry + 8), bytes))
            return false;
        for (std::uint32_t k = 0; k < n; ++k)
            subIfds.push_back(U32(&bytes[std::size_t{k} * 4]));
        return true;
    }

    const ReadAt& m_read;
    std::uint64_t m_base;
    std::uint64_t m_limit;
    Location& m_location;
    bool m_big = false;
    std::vector<std::uint32_t> m_seen;
};

bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// Whether the bytes after a JPEG's image data are only the end-of-image marker and zero
// padding: anything else is a trailer of some program's own. Only the file's last bytes are
// read.
bool EndsWithTheImage(const ReadAt& read, std::uint64_t size, std::uint64_t imageStart) {
    std::array<std::uint8_t, TailBytes> tail{};
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - imageStart, TailBytes));
    if (length < 2 || !read(size - length, std::span(tail).first(length)))
        return false;
    // Canon's VRD trailer ends in a 64-byte footer that begins with its name.
    constexpr std::string_view canonVrd("CANON OPTIONAL DATA\0", 20);
    if (length >= 64 && std::memcmp(&tail[length - 64], canonVrd.data(), canonVrd.size()) == 0)
        return false;
    std::size_t end = length;
    while (end > 0 && tail[end - 1] == 0)
        --end;
    return end >= 2 && tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
}

// Whether an APPn segment (n = marker - 0xE0) that begins with kind is one known to keep no
// date of its own; the EXIF, XMP and Photoshop segments are told apart by the caller.
bool IsDatelessSegment(std::uint8_t marker, std::span<const std::uint8_t> kind) {
    using std::string_view;
    switch (marker) {
    case 0xE0:
        return StartsWith(kind, string_view("JFIF\0", 5)) ||
               StartsWith(kind, string_view("JFXX\0", 5));
    case 0xE2:
        return StartsWith(kind, string_view("ICC_PROFILE\0", 12)) ||
               StartsWith(kind, string_view("MPF\0", 4));
    case 0xEC:
        return StartsWith(kind, string_view("Ducky", 5));
    case 0xED:
        return StartsWith(kind, string_view("Adobe_CM", 8));
    case 0xEE:
        return StartsWith(kind, string_view("Adobe", 5));
    default:
        return false;
    }
}

std::optional<Location> LocateInJpeg(const ReadAt& read, std::uint64_t size) {
    Location location;
    bool exifSeen = false;
    std::uint64_t at = 2;
    for (std::size_t segments = 0; segments < MaxJpegSegments; ++segments) {
        std::array<std::uint8_t, 4> head{};
        if (at > size || size - at < 2 || !read(at, std::span(head).first(2)) || head[0] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = head[1];
        if (marker == 0xFF) { // a fill byte
            ++at;
            continue;
        }
        // The image data (or its end) follows: no metadata segment comes after it, but a
        // trailer may follow the image.
        if (marker == 0xDA || marker == 0xD9) {
            location.trailer = !EndsWithTheImage(read, size, at);
            return location;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) {
            at += 2;
            continue;
        }
        if (size - at < 4 || !read(at, head))
            return std::nullopt;
        const std::uint32_t length = std::uint32_t{head[2]} << 8 | head[3];
        if (length < 2 || size - at - 2 < length)
            return std::nullopt;
        const std::uint64_t data = at + 4;
        const std::uint64_t dataSize = length - 2;
        // Enough of the segment to tell what it is.
        std::array<std::uint8_t, 36> start{};
        const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(dataSize, 36));
        if (!read(data, std::span(start).first(known)))
            return std::nullopt;
        const std::span<const std::uint8_t> kind(start.data(), known);
        if (marker == 0xE1 && StartsWith(kind, std::string_view("Exif\0\0", 6))) {
            if (exifSeen) {
                location.secondExif = true;
            } else {
                exifSeen = true;
                TiffWalk walk(read, data + 6, data + dataSize, location);
                if (!walk.Walk())
                    return std::nullopt;
            }
        } else if (marker == 0xE1 &&
                   StartsWith(kind, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29))) {
            location.xmp = true;
        } else if (marker == 0xE1 &&
                   StartsWith(kind, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35))) {
            location.extendedXmp = true;
        } else if (marker == 0xED && StartsWith(kind, std::string_view("Photoshop 3.0\0", 14))) {
            location.iptc = true;
        } else if (marker >= 0xE0 && marker <= 0xEF && !IsDatelessSegment(marker, kind)) {
            location.otherSegment = true;
        }
        at = data + dataSize;
    }
    return std::nullopt;
}

} // namespace

const Field* Location::Find(std::uint16_t tag, Ifd ifd) const {
    for (const Field& field : fields)
        if (field.tag == tag && field.ifd == ifd)
            return &field;
    return nullptr;
}

bool Location::CoversEveryDate() const {
    if (xmp || extendedXmp || iptc || secondExif || subIfds || moreIfds || otherDirectory ||
        otherSegment || trailer)
        return false;
    if (!makerNote)
        return true;
    // The makers whose notes keep a copy of the capture date that ExifTool lists or writes
    // (Hasselblad's are Sony's, Leica's Panasonic's; Phase One's and Leaf's files keep one
    // outside the TIFF structure), or that are not known: such a note is not walked, so the
    // file is not covered.
    std::string maker;
    for (const char c : make)
        maker += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (maker.find_first_not_of(' ') == std::string::npos)
        return false;
    for (const char* keeps : {"sony", "panasonic", "leica", "kodak", "ricoh", "casio", "samsung",
                              "hasselblad", "reconyx", "leaf", "phase one"})
        if (maker.find(keeps) != std::string::npos)
            return false;
    return true;
}

std::optional<Location> Locate(const ReadAt& read, std::uint64_t size) {
    std::array<std::uint8_t, 2> magic{};
    if (size < 8 || !read(0, magic))
        return std::nullopt;
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        return LocateInJpeg(read, size);
    Location location;
    TiffWalk walk(read, 0, size, location);
    if (!walk.Walk())
        return std::nullopt;
    return location;
}

std::optional<Location> LocateInBytes(std::span<const std::uint8_t> bytes) {
    const ReadAt read = [bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > bytes.size() || into.size() > bytes.size() - offset)
            return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    };
    return Locate(read, bytes.size());
}

std::optional<Location> LocateInFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const ReadAt read = [fd](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = pread(fd, into.data() + done, into.size() - done,
                                      static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    return Locate(read, static_cast<std::uint64_t>(st.st_size));
}

} // namespace exiflocator
