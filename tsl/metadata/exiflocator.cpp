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
constexpr std::uint16_t PhotoshopTag = 0x8649;
constexpr std::uint16_t AsciiType = 2;
constexpr std::uint16_t LongType = 4;
constexpr std::uint16_t IfdType = 13;

bool IsReportedTag(std::uint16_t tag, Ifd ifd) {
    switch (tag) {
    case ModifyDateTag:
        return ifd != Ifd::Exif;
    case DateTimeOriginalTag:
    case CreateDateTag:
    case OffsetTimeTag:
    case OffsetTimeOriginalTag:
    case OffsetTimeDigitizedTag:
    case SubSecTimeTag:
    case SubSecTimeOriginalTag:
    case SubSecTimeDigitizedTag:
        return true;
    default:
        return false;
    }
}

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
        if (!WalkIfd(ifd0, Ifd::Ifd0, &exif, &ifd1))
            return false;
        if (exif != 0 && !WalkIfd(exif, Ifd::Exif, nullptr, nullptr))
            return false;
        if (ifd1 != 0) {
            std::uint32_t next = 0;
            if (!WalkIfd(ifd1, Ifd::Ifd1, nullptr, &next))
                return false;
            // An IFD after IFD1 is not walked, but one that leads back is no sound structure.
            if (std::find(m_seen.begin(), m_seen.end(), next) != m_seen.end())
                return false;
            m_location.moreIfds = next != 0;
        }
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

    // Walks one IFD; *exif gets the Exif IFD's offset (IFD0 only), *next the next IFD's.
    bool WalkIfd(std::uint32_t offset, Ifd ifd, std::uint32_t* exif, std::uint32_t* next) {
        // Each IFD once: one that leads back to another is no sound structure.
        if (offset < 8 || std::find(m_seen.begin(), m_seen.end(), offset) != m_seen.end())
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
            const std::uint16_t tag = U16(e);
            const std::uint16_t type = U16(e + 2);
            const std::uint32_t n = U32(e + 4);
            if (std::find(tags.begin(), tags.end(), tag) != tags.end())
                return false; // a tag twice: which one counts is a reader's guess
            tags.push_back(tag);
            if (ifd == Ifd::Ifd0 && tag == ExifIfdTag) {
                if ((type != LongType && type != IfdType) || n != 1 || !exif)
                    return false;
                *exif = U32(e + 8);
                if (*exif == 0)
                    return false;
                continue;
            }
            if (ifd == Ifd::Exif && tag == MakerNoteTag)
                m_location.makerNote = true;
            if (ifd == Ifd::Ifd0 && tag == SubIfdsTag)
                m_location.subIfds = true;
            if (tag == XmpTag)
                m_location.xmp = true;
            if (tag == IptcTag || tag == PhotoshopTag)
                m_location.iptc = true;
            const bool reported = IsReportedTag(tag, ifd);
            if (!reported && !(ifd == Ifd::Ifd0 && tag == MakeTag))
                continue;
            // A date or its companions in another form than text is not understood.
            if (type != AsciiType || n == 0 || n > MaxTextBytes)
                return false;
            const std::uint64_t at = n <= 4 ? offset + 2 + std::uint64_t{i} * 12 + 8 : U32(e + 8);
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
    if (xmp || extendedXmp || iptc || secondExif || subIfds || moreIfds || otherSegment || trailer)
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
