// The EXIF locator: on photos written by the real exiftool (both byte orders, with and without
// the other places a date is kept) and on TIFF structures built here byte by byte, where the
// faults a damaged file has (a loop, an offset past the end, a tag twice, a cut) are made
// exactly. What the locator reports is checked against exiftool: a field rewritten at the
// offset reported is what exiftool then reads.

#include <cstdint>
#include <optional>
#include <vector>

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "testsupport.h"
#include "tsl/metadata/exiflocator.h"

namespace {

using namespace exiflocator;
using metadatatest::ReadRawTag;
using metadatatest::SetTags;
using testsupport::TempDir;

std::optional<Location> LocateBytes(const QByteArray& bytes) {
    return LocateInBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size())));
}

std::optional<Location> LocatePath(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return LocateInFile(file.handle());
}

// --- Photos written by exiftool ---------------------------------------------------------

struct PhotoCase {
    const char* name;
    QStringList tags;  // besides the three EXIF dates
    const char* order; // ExifByteOrder of the new EXIF block
    bool covered;      // CoversEveryDate
};

class LocatorPhotoTest : public testing::TestWithParam<PhotoCase> {};

TEST_P(LocatorPhotoTest, FindsTheDatesExifToolReadsAndTheOtherPlaces) {
    const PhotoCase& c = GetParam();
    TempDir dir;
    const QString path = dir.File(QStringLiteral("p.jpg"));
    ASSERT_TRUE(metadatatest::MakeJpeg(path));
    QStringList tags{QStringLiteral("-ExifByteOrder=") + QLatin1String(c.order),
                     QStringLiteral("-EXIF:DateTimeOriginal=2014:07:04 10:00:00"),
                     QStringLiteral("-EXIF:CreateDate=2014:07:04 10:00:01"),
                     QStringLiteral("-IFD0:ModifyDate=2014:07:04 10:00:02"),
                     QStringLiteral("-EXIF:OffsetTimeOriginal=+02:00")};
    ASSERT_TRUE(SetTags({{path, tags + c.tags}}));
    const std::optional<Location> found = LocatePath(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bigEndian, QLatin1String(c.order) == QLatin1String("Big-endian"));
    EXPECT_EQ(found->CoversEveryDate(), c.covered);
    const struct {
        std::uint16_t tag;
        Ifd ifd;
        const char* text;
        const char* exifToolTag;
        const char* rewritten;
    } dates[] = {
        {DateTimeOriginalTag, Ifd::Exif, "2014:07:04 10:00:00", "EXIF:DateTimeOriginal",
         "2001:02:03 04:05:06"},
        {CreateDateTag, Ifd::Exif, "2014:07:04 10:00:01", "EXIF:CreateDate", "2001:02:03 04:05:07"},
        {ModifyDateTag, Ifd::Ifd0, "2014:07:04 10:00:02", "IFD0:ModifyDate", "2001:02:03 04:05:08"},
        {OffsetTimeOriginalTag, Ifd::Exif, "+02:00", "EXIF:OffsetTimeOriginal", "-03:30"},
    };
    QByteArray bytes = testsupport::ReadFile(path);
    for (const auto& d : dates) {
        const Field* field = found->Find(d.tag, d.ifd);
        ASSERT_NE(field, nullptr) << d.exifToolTag;
        EXPECT_EQ(field->text, d.text);
        EXPECT_EQ(field->count, std::strlen(d.text) + 1);
        ASSERT_LE(field->offset + field->count, static_cast<std::uint64_t>(bytes.size()));
        bytes.replace(static_cast<qsizetype>(field->offset), static_cast<qsizetype>(field->count),
                      QByteArray(d.rewritten, static_cast<qsizetype>(field->count)));
    }
    ASSERT_TRUE(testsupport::WriteFile(path, bytes));
    for (const auto& d : dates)
        EXPECT_EQ(ReadRawTag(path, QLatin1String(d.exifToolTag)), QByteArray(d.rewritten))
            << d.exifToolTag;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, LocatorPhotoTest,
    testing::Values(
        PhotoCase{"little", {}, "Little-endian", true}, PhotoCase{"big", {}, "Big-endian", true},
        PhotoCase{"xmp",
                  {QStringLiteral("-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00")},
                  "Little-endian",
                  false},
        PhotoCase{"iptc", {QStringLiteral("-IPTC:DateCreated=2014:07:04")}, "Big-endian", false},
        PhotoCase{"thumbnail",
                  {QStringLiteral("-IFD1:ModifyDate=2014:07:04 10:00:02"),
                   QStringLiteral("-IFD1:Compression=6")},
                  "Little-endian",
                  true}),
    [](const testing::TestParamInfo<PhotoCase>& info) { return std::string(info.param.name); });

TEST(LocatorTest, APhotoWithoutExifHasNoFieldsAndNothingUncovered) {
    TempDir dir;
    const QString path = dir.File(QStringLiteral("p.jpg"));
    ASSERT_TRUE(metadatatest::MakeJpeg(path));
    const std::optional<Location> found = LocatePath(path);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->fields.empty());
    EXPECT_TRUE(found->CoversEveryDate());
}

TEST(LocatorTest, ASecondExifBlockIsNotCovered) {
    TempDir dir;
    const QString path = dir.File(QStringLiteral("p.jpg"));
    ASSERT_TRUE(metadatatest::MakeJpeg(path));
    ASSERT_TRUE(SetTags({{path, {QStringLiteral("-EXIF:DateTimeOriginal=2014:07:04 10:00:00")}}}));
    QByteArray bytes = testsupport::ReadFile(path);
    const qsizetype app1 = bytes.indexOf(QByteArray("\xFF\xE1", 2));
    ASSERT_GT(app1, 0);
    const int length = (static_cast<unsigned char>(bytes[app1 + 2]) << 8) |
                       static_cast<unsigned char>(bytes[app1 + 3]);
    bytes.insert(app1 + 2 + length, bytes.mid(app1, 2 + length));
    const std::optional<Location> found = LocateBytes(bytes);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->secondExif);
    EXPECT_FALSE(found->CoversEveryDate());
    EXPECT_EQ(found->fields.size(), 1u); // the first block's only
}

// --- TIFF structures built here ---------------------------------------------------------

// A TIFF: IFD0 (Make, the Exif IFD's pointer, ModifyDate), the Exif IFD (DateTimeOriginal,
// MakerNote), IFD1 (ModifyDate), each date's text after the IFDs.
struct TiffParts {
    bool big = false;
    const char* make = "Canon";
    bool makerNote = false;
    bool twice = false;           // DateTimeOriginal twice in the Exif IFD
    int ifd1Next = 0;             // 0: none; 1: back to IFD0
    std::uint32_t dateOffset = 0; // 0: where it lies; otherwise this offset
    std::uint32_t dateCount = 20;
};

QByteArray BuildTiff(const TiffParts& p) {
    QByteArray out;
    const auto u16 = [&](std::uint16_t v) {
        if (p.big)
            out.append(char(v >> 8)).append(char(v));
        else
            out.append(char(v)).append(char(v >> 8));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(p.big ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    const auto ifdSize = [](int n) { return 2 + 12 * n + 4; };
    const int exifEntries = 1 + (p.makerNote ? 1 : 0) + (p.twice ? 1 : 0);
    const std::uint32_t ifd0 = 8;
    const std::uint32_t exif = ifd0 + ifdSize(3);
    const std::uint32_t ifd1 = exif + ifdSize(exifEntries);
    const std::uint32_t data = ifd1 + ifdSize(1);
    const std::uint32_t make = data, modify = data + 16, original = data + 36, modify1 = data + 56,
                        note = data + 76;
    out.append(p.big ? "MM" : "II");
    u16(42);
    u32(ifd0);
    u16(3);
    u16(0x010F), u16(2), u32(16), u32(make);
    u16(0x0132), u16(2), u32(20), u32(modify);
    u16(0x8769), u16(4), u32(1), u32(exif);
    u32(ifd1);
    u16(static_cast<std::uint16_t>(exifEntries));
    for (int i = 0; i < (p.twice ? 2 : 1); ++i) {
        u16(0x9003), u16(2), u32(p.dateCount), u32(p.dateOffset ? p.dateOffset : original);
    }
    if (p.makerNote) {
        u16(0x927C), u16(7), u32(8), u32(note);
    }
    u32(0);
    u16(1);
    u16(0x0132), u16(2), u32(20), u32(modify1);
    u32(p.ifd1Next == 1 ? ifd0 : 0);
    QByteArray makeText(p.make);
    makeText.resize(16, '\0');
    out.append(makeText);
    out.append("2014:07:04 10:00:02", 20);
    out.append("2014:07:04 10:00:00", 20);
    out.append("2014:07:04 10:00:03", 20);
    out.append("MAKERNOT", 8);
    return out;
}

TEST(LocatorTest, BuiltTiffsInBothOrdersAreReadAsExifToolReadsThem) {
    TempDir dir;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TiffParts parts;
        parts.big = big;
        const QByteArray bytes = BuildTiff(parts);
        const std::optional<Location> found = LocateBytes(bytes);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->bigEndian, big);
        EXPECT_EQ(found->make, "Canon");
        ASSERT_EQ(found->fields.size(), 3u);
        EXPECT_EQ(found->Find(ModifyDateTag, Ifd::Ifd0)->text, "2014:07:04 10:00:02");
        EXPECT_EQ(found->Find(DateTimeOriginalTag, Ifd::Exif)->text, "2014:07:04 10:00:00");
        EXPECT_EQ(found->Find(ModifyDateTag, Ifd::Ifd1)->text, "2014:07:04 10:00:03");
        EXPECT_TRUE(found->CoversEveryDate());
        // exiftool reads the same structure the same way.
        const QString path = dir.File(QStringLiteral("t.tif"));
        ASSERT_TRUE(testsupport::WriteFile(path, bytes));
        EXPECT_EQ(ReadRawTag(path, QStringLiteral("ExifIFD:DateTimeOriginal")),
                  QByteArray("2014:07:04 10:00:00"));
        EXPECT_EQ(ReadRawTag(path, QStringLiteral("IFD1:ModifyDate")),
                  QByteArray("2014:07:04 10:00:03"));
    }
}

TEST(LocatorTest, MakerNotesOfMakersThatKeepADateAreNotCovered) {
    const struct {
        const char* make;
        bool covered;
    } cases[] = {{"Canon", true},
                 {"NIKON CORPORATION", true},
                 {"SONY", false},
                 {"Panasonic", false},
                 {"EASTMAN KODAK", false},
                 {"", false},
                 // Sony's notes, a trail camera's with a DateTimeOriginal, and files that keep
                 // one in a directory of their own.
                 {"Hasselblad", false},
                 {"RECONYX", false},
                 {"Leaf", false},
                 {"Phase One", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        TiffParts parts;
        parts.make = c.make;
        parts.makerNote = true;
        const std::optional<Location> found = LocateBytes(BuildTiff(parts));
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->makerNote);
        EXPECT_EQ(found->CoversEveryDate(), c.covered);
    }
}

// A JPEG segment: its marker, length and bytes.
QByteArray Segment(std::uint8_t marker, const QByteArray& bytes) {
    const auto length = static_cast<std::uint16_t>(bytes.size() + 2);
    return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + bytes;
}

// A JPEG: the built TIFF as its EXIF segment, then the segments, the image (a start of scan,
// a few bytes of data and the end-of-image marker) and what follows it.
QByteArray BuildJpeg(const QByteArray& segments, const QByteArray& afterImage) {
    QByteArray out("\xFF\xD8", 2);
    out += Segment(0xE1, QByteArray("Exif\0\0", 6) + BuildTiff({}));
    out += segments;
    out += Segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    out += QByteArray("\x12\x34\xFF\x00\x56\xFF\xD9", 7);
    return out + afterImage;
}

TEST(LocatorTest, SegmentsAndTrailersThatMayKeepADateAreNotCovered) {
    const QByteArray none;
    const struct {
        const char* name;
        QByteArray segments;
        QByteArray afterImage;
        bool otherSegment;
        bool trailer;
    } cases[] = {
        {"nothing else", none, none, false, false},
        {"segments that keep no date",
         Segment(0xE0, QByteArray("JFIF\0\x01\x02", 7)) +
             Segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14)) +
             Segment(0xE2, QByteArray("MPF\0II*\0", 8)) + Segment(0xEC, "Ducky\0\x01") +
             Segment(0xEE, "Adobe\0\x64") + Segment(0xFE, "a comment"),
         none, false, false},
        {"zero padding after the image", none, QByteArray(100, '\0'), false, false},
        // Makers' own segments, some with a DateTimeOriginal of their own.
        {"FLIR's", Segment(0xE1, QByteArray("FLIR\0\x01", 6)), none, true, false},
        {"Casio's", Segment(0xE1, "QVCI\0\0\0\0"), none, true, false},
        {"Canon's CIFF", Segment(0xE0, "II\x1A\0\0\0HEAPCCDR"), none, true, false},
        {"GoPro's", Segment(0xE6, "GoPro\0"), none, true, false},
        {"an unnamed one", Segment(0xE9, QByteArray(4, '\0')), none, true, false},
        // Headers exiftool reads too: a second EXIF block whose header ends otherwise, and
        // Photoshop's older one.
        {"EXIF with another header", Segment(0xE1, QByteArray("Exif\0\xFF", 6) + BuildTiff({})),
         none, true, false},
        {"Photoshop 2.5's", Segment(0xED, "Adobe_Photoshop2.5:"), none, true, false},
        // Trailers: AFCP's (with IPTC), Samsung's, and bytes of nobody's.
        {"AFCP", none, QByteArray("\x1C\x02\x37\0\x08", 5) + "20051223AXS!" + QByteArray(8, '\0'),
         false, true},
        {"Samsung's", none, QByteArray("\0\0SEFH...SEFT", 14), false, true},
        {"one byte", none, QByteArray("x"), false, true},
        // Canon's VRD trailer, whose footer might end as an image does.
        {"Canon's VRD", none,
         QByteArray("CANON OPTIONAL DATA\0", 20) + QByteArray(42, '\0') + "\xFF\xD9", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Location> found = LocateBytes(BuildJpeg(c.segments, c.afterImage));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->fields.size(), 3u);
        EXPECT_EQ(found->otherSegment, c.otherSegment);
        EXPECT_EQ(found->trailer, c.trailer);
        EXPECT_EQ(found->CoversEveryDate(), !c.otherSegment && !c.trailer);
    }
}

TEST(LocatorTest, DamagedStructuresAreLeftToExifTool) {
    const struct {
        const char* name;
        TiffParts parts;
        int cutTo; // bytes kept; 0: all
    } cases[] = {
        {"an IFD that leads back to IFD0", TiffParts{.ifd1Next = 1}, 0},
        {"a date past the end", TiffParts{.dateOffset = 0xFFFFFFF0u}, 0},
        {"a date reaching past the end", TiffParts{.dateOffset = 160}, 0},
        {"a count that overflows", TiffParts{.dateCount = 0xFFFFFFFFu}, 0},
        {"a tag twice", TiffParts{.twice = true}, 0},
        {"cut inside the IFDs", TiffParts{}, 30},
        {"cut inside a date", TiffParts{}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = BuildTiff(c.parts);
        if (c.cutTo)
            bytes.truncate(c.cutTo);
        EXPECT_FALSE(LocateBytes(bytes));
    }
    // A JPEG whose EXIF segment claims more bytes than the file has.
    QByteArray jpeg("\xFF\xD8\xFF\xE1\x40\x00Exif\0\0", 12);
    jpeg.append(BuildTiff({}));
    EXPECT_FALSE(LocateBytes(jpeg));
    EXPECT_FALSE(LocateBytes(QByteArray("not a photo at all")));
}

} // namespace
