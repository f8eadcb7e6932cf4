// The EXIF locator: on photos written by the real exiftool (both byte orders, with and without
// the other places a date is kept) and on TIFF structures built here byte by byte, where the
// faults a damaged file has (a loop, an offset past the end, a tag twice, a cut) are made
// exactly. What the locator reports is checked against exiftool: a field rewritten at the
// offset reported is what exiftool then reads.

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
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

// --- RAW files' other IFDs, built here --------------------------------------------------

// An entry of a built IFD: text, bytes (UNDEFINED), numbers (LONG), or pointers to other IFDs
// of the build (LONG offsets, by their index); a damaged one has a count and a value's offset
// of its own.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type = 4;
    QByteArray bytes = {};
    std::vector<std::uint32_t> longs = {};
    std::vector<int> ifds = {};
    std::uint32_t count = 0; // 0: as many as the value holds
    std::uint32_t at = 0;    // 0: where the value is laid
};
Entry Text(std::uint16_t tag, const char* text) {
    return {tag, 2, QByteArray(text, static_cast<qsizetype>(std::strlen(text) + 1)), {}, {}};
}
Entry Undefined(std::uint16_t tag, const QByteArray& bytes) {
    return {tag, 7, bytes, {}, {}};
}
Entry Long(std::uint16_t tag, std::vector<std::uint32_t> values) {
    return {tag, 4, {}, std::move(values), {}};
}
Entry Pointers(std::uint16_t tag, std::vector<int> ifds) {
    return {tag, 4, {}, {}, std::move(ifds)};
}

struct BuiltIfd {
    std::vector<Entry> entries;
    int next = -1; // the IFD after it, by index; -1: none
};

// The IFDs laid out one after the other from offset 8 (IFD0 first), the values that don't fit
// an entry after them.
QByteArray AssembleTiff(bool big, const std::vector<BuiltIfd>& ifds) {
    std::vector<std::uint32_t> at;
    std::uint32_t end = 8;
    for (const BuiltIfd& ifd : ifds) {
        at.push_back(end);
        end += static_cast<std::uint32_t>(2 + 12 * ifd.entries.size() + 4);
    }
    QByteArray out(big ? "MM" : "II");
    QByteArray data;
    const auto number = [big](QByteArray& to, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.append(char(big ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i)));
    };
    number(out, 42, 2);
    number(out, 8, 4);
    for (const BuiltIfd& ifd : ifds) {
        number(out, static_cast<std::uint32_t>(ifd.entries.size()), 2);
        for (const Entry& e : ifd.entries) {
            QByteArray value = e.bytes;
            std::uint32_t count = static_cast<std::uint32_t>(e.bytes.size());
            std::vector<std::uint32_t> longs = e.longs;
            for (const int i : e.ifds)
                longs.push_back(at[static_cast<std::size_t>(i)]);
            if (!longs.empty()) {
                for (const std::uint32_t v : longs)
                    number(value, v, 4);
                count = static_cast<std::uint32_t>(longs.size());
            }
            number(out, e.tag, 2);
            number(out, e.type, 2);
            number(out, e.count ? e.count : count, 4);
            if (e.at) {
                number(out, e.at, 4);
            } else if (value.size() <= 4) {
                out += value.leftJustified(4, '\0');
            } else {
                number(out, end + static_cast<std::uint32_t>(data.size()), 4);
                data += value;
                if (data.size() % 2)
                    data += '\0';
            }
        }
        number(out, ifd.next < 0 ? 0 : at[static_cast<std::size_t>(ifd.next)], 4);
    }
    return out + data;
}

// A RAW file's TIFF: IFD0 (Make, ModifyDate, the Exif IFD's pointer, the SubIFDs' when there
// are any, and more), the Exif IFD (DateTimeOriginal), IFD1 with a thumbnail's place, and the
// IFDs given after IFD1 and as SubIFDs.
struct RawParts {
    const char* make = "Canon";
    std::vector<Entry> ifd0 = {};                   // besides those above
    std::vector<std::vector<Entry>> subIfds = {};   // each SubIFD's entries
    std::vector<Entry> afterSubIfd = {};            // an IFD after the first SubIFD, when not empty
    std::vector<std::vector<Entry>> afterIfd1 = {}; // IFD2, IFD3, ...
    bool loop = false;                              // the last IFD leads back to IFD1
};

// IFD0, the Exif IFD and IFD1 of every built RAW file.
std::vector<BuiltIfd> RawIfds(const char* make) {
    std::vector<BuiltIfd> ifds(3);
    ifds[0].entries = {Text(0x010F, make), Text(0x0132, "2014:07:04 10:00:02"),
                       Pointers(0x8769, {1})};
    ifds[1].entries = {Text(0x9003, "2014:07:04 10:00:00")};
    ifds[2].entries = {Long(0x0201, {0}), Long(0x0202, {0})};
    ifds[0].next = 2;
    return ifds;
}

QByteArray BuildRaw(bool big, const RawParts& p) {
    // IFD0, the Exif IFD, IFD1, the IFDs after it, the SubIFDs and the one after the first.
    std::vector<BuiltIfd> ifds = RawIfds(p.make);
    for (const std::vector<Entry>& entries : p.afterIfd1) {
        ifds.back().next = static_cast<int>(ifds.size());
        ifds.push_back({entries});
    }
    if (p.loop)
        ifds.back().next = 2;
    std::vector<int> subIfds;
    for (const std::vector<Entry>& entries : p.subIfds) {
        subIfds.push_back(static_cast<int>(ifds.size()));
        ifds.push_back({entries});
    }
    if (!p.afterSubIfd.empty()) {
        ifds[static_cast<std::size_t>(subIfds.front())].next = static_cast<int>(ifds.size());
        ifds.push_back({p.afterSubIfd});
    }
    if (!subIfds.empty())
        ifds[0].entries.push_back(Pointers(0x014A, subIfds));
    ifds[0].entries.insert(ifds[0].entries.end(), p.ifd0.begin(), p.ifd0.end());
    return AssembleTiff(big, ifds);
}

// The images' structure as cameras keep it: a CR2's IFD2 and IFD3 (with Canon's slice tags),
// a NEF's preview and raw SubIFDs, a DNG's raw SubIFD.
const std::vector<Entry> Cr2Ifd2 = {Long(0x0100, {384}), Long(0x0103, {6}), Long(0x0111, {0}),
                                    Long(0x0117, {0}), Long(0xC5D9, {2})};
const std::vector<Entry> Cr2Ifd3 = {Long(0x0103, {6}), Long(0x0111, {0}),
                                    Long(0x0117, {0}), Long(0xC5D8, {1}),
                                    Long(0xC5E0, {1}), Long(0xC640, {1, 1758, 1758})};
const std::vector<Entry> NefPreview = {Long(0x00FE, {1}), Long(0x0103, {6}), Long(0x0201, {0}),
                                       Long(0x0202, {0})};
const std::vector<Entry> NefRaw = {Long(0x00FE, {0}),          Long(0x0100, {3040}),
                                   Long(0x0102, {12}),         Long(0x828D, {2}),
                                   Long(0x828E, {0x02010100}), Long(0x9217, {2})};
const std::vector<Entry> DngRaw = {Long(0x00FE, {0}),
                                   Long(0x0142, {256}),
                                   Long(0x0144, {0}),
                                   Long(0xC61A, {0}),
                                   Long(0xC61D, {4095}),
                                   Long(0xC61F, {10, 5}),
                                   Long(0xC68D, {14, 42, 2328, 3516})};

std::vector<Entry> With(std::vector<Entry> entries, const Entry& more) {
    entries.push_back(more);
    return entries;
}

// A DNG's private data: Adobe's header and its records (name, size, bytes).
QByteArray AdobeData(const std::vector<std::pair<const char*, int>>& records) {
    QByteArray out("Adobe\0", 6);
    for (const auto& [name, size] : records) {
        out += name;
        out += QByteArray("\0\0", 2) + char(size >> 8) + char(size);
        out += QByteArray(size, 'x');
    }
    return out;
}

TEST(LocatorTest, RawFilesOtherIfdsAreCoveredWhenTheyHoldOnlyTheirImagesStructure) {
    const Entry unknown = Long(0xC7FF, {1});
    const struct {
        const char* name;
        RawParts parts;
        bool covered;
        bool subIfds, moreIfds, otherDirectory, makerNote;
        const char* exifToolDate; // a date in another IFD, as exiftool names it
    } cases[] = {
        {"a CR2's IFD2 and IFD3",
         {.afterIfd1 = {Cr2Ifd2, Cr2Ifd3}},
         true,
         false,
         false,
         false,
         false,
         nullptr},
        {"a NEF's SubIFDs",
         {.subIfds = {NefPreview, NefRaw}},
         true,
         false,
         false,
         false,
         false,
         nullptr},
        {"a DNG's raw SubIFD and the camera's maker note",
         {.ifd0 = {Undefined(0xC634, AdobeData({{"MakN", 40}}))}, .subIfds = {DngRaw}},
         true,
         false,
         false,
         false,
         true,
         nullptr},
        {"a date in IFD3",
         {.afterIfd1 = {Cr2Ifd2, With(Cr2Ifd3, Text(0x0132, "2014:07:04 10:00:09"))}},
         false,
         false,
         true,
         false,
         false,
         "IFD3:ModifyDate"},
        {"a tag not known in IFD2",
         {.afterIfd1 = {With(Cr2Ifd2, unknown)}},
         false,
         false,
         true,
         false,
         false,
         nullptr},
        {"a date in a SubIFD",
         {.subIfds = {NefPreview, With(NefRaw, Text(0x9003, "2014:07:04 10:00:09"))}},
         false,
         true,
         false,
         false,
         false,
         "SubIFD1:DateTimeOriginal"},
        {"a date in the IFD after a SubIFD",
         {.subIfds = {NefPreview},
          .afterSubIfd = {Long(0x00FE, {1}), Text(0x0132, "2014:07:04 10:00:09")}},
         false,
         true,
         false,
         false,
         false,
         "SubIFD1:ModifyDate"},
        {"XMP in a SubIFD",
         {.subIfds = {With(DngRaw, Undefined(0x02BC, "<x:xmpmeta/>"))}},
         false,
         true,
         false,
         false,
         false,
         nullptr},
        {"a SubIFD's own SubIFDs",
         {.subIfds = {With(NefRaw, Long(0x014A, {8}))}},
         false,
         true,
         false,
         false,
         false,
         nullptr},
        {"a maker note in a DNG of a maker whose notes keep a date",
         {.make = "SONY", .ifd0 = {Undefined(0xC634, AdobeData({{"MakN", 40}}))}},
         false,
         false,
         false,
         false,
         true,
         nullptr},
        // The original RAW file's own directories, which exiftool reads too.
        {"a CRW's directory in a DNG's private data",
         {.ifd0 = {Undefined(0xC634, AdobeData({{"MakN", 40}, {"CRW ", 40}}))}},
         false,
         false,
         false,
         true,
         true,
         nullptr},
        {"private data whose record runs past its end",
         {.ifd0 = {Undefined(0xC634, AdobeData({{"MakN", 40}}).chopped(1))}},
         false,
         false,
         false,
         true,
         true,
         nullptr},
        {"Kodak's IFD", {.ifd0 = {Long(0x8290, {8})}}, false, false, false, true, false, nullptr},
        {"a DNG's original raw file",
         {.ifd0 = {Undefined(0xC68C, "12345678")}},
         false,
         false,
         false,
         true,
         false,
         nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
            const QByteArray bytes = BuildRaw(big, c.parts);
            const std::optional<Location> found = LocateBytes(bytes);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->CoversEveryDate(), c.covered);
            EXPECT_EQ(found->subIfds, c.subIfds);
            EXPECT_EQ(found->moreIfds, c.moreIfds);
            EXPECT_EQ(found->otherDirectory, c.otherDirectory);
            EXPECT_EQ(found->makerNote, c.makerNote);
            // Only the three IFDs' dates are fields.
            ASSERT_EQ(found->fields.size(), 2u);
            EXPECT_EQ(found->Find(ModifyDateTag, Ifd::Ifd0)->text, "2014:07:04 10:00:02");
            EXPECT_EQ(found->Find(DateTimeOriginalTag, Ifd::Exif)->text, "2014:07:04 10:00:00");
            if (c.exifToolDate && !big) {
                // exiftool lists the date the walk does not cover.
                const QString path = dir.File(QStringLiteral("r.tif"));
                ASSERT_TRUE(testsupport::WriteFile(path, bytes));
                EXPECT_EQ(ReadRawTag(path, QLatin1String(c.exifToolDate)),
                          QByteArray("2014:07:04 10:00:09"));
            }
        }
    }
}

TEST(LocatorTest, DatesOutsideTheirUsualIfdsAreFieldsOrLeaveTheFileUncovered) {
    // IFD1 with an Exif IFD of its own, which exiftool follows too.
    std::vector<BuiltIfd> exifOfIfd1 = RawIfds("Canon");
    exifOfIfd1[2].entries.push_back(Pointers(0x8769, {1}));
    const struct {
        const char* name;
        QByteArray bytes;
        std::uint16_t tag; // the date reported, if any
        Ifd ifd;
        const char* text;
        bool otherDirectory;
    } cases[] = {
        // exiftool lists these as dates; they are reported, and copies that are not where the
        // in-place write expects them are left to exiftool (CopiesOf).
        {"a DNG's preview date in IFD0",
         BuildRaw(false, {.ifd0 = {Text(0xC71B, "2014-07-04T10:00:09+02:00")}}), PreviewDateTimeTag,
         Ifd::Ifd0, "2014-07-04T10:00:09+02:00", false},
        {"a capture date in IFD0", BuildRaw(false, {.ifd0 = {Text(0x9003, "2014:07:04 10:00:09")}}),
         DateTimeOriginalTag, Ifd::Ifd0, "2014:07:04 10:00:09", false},
        {"IFD1's own Exif IFD", AssembleTiff(false, exifOfIfd1), 0, Ifd::Ifd1, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Location> found = LocateBytes(c.bytes);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->otherDirectory, c.otherDirectory);
        EXPECT_EQ(found->CoversEveryDate(), !c.otherDirectory);
        if (c.text) {
            const Field* field = found->Find(c.tag, c.ifd);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text, c.text);
        }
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
    // RAW files' other IFDs: a loop, a SubIFD that is IFD1 or lies past the end, a list of
    // SubIFDs past the end or longer than any camera writes, private data past the end.
    std::vector<BuiltIfd> subIfdIsIfd1 = RawIfds("Canon");
    subIfdIsIfd1[0].entries.push_back(Pointers(0x014A, {2}));
    const struct {
        const char* name;
        QByteArray bytes;
    } raw[] = {
        {"IFD3 leading back to IFD1",
         BuildRaw(false, {.afterIfd1 = {Cr2Ifd2, Cr2Ifd3}, .loop = true})},
        {"a SubIFD that is IFD1", AssembleTiff(false, subIfdIsIfd1)},
        {"a SubIFD past the end", BuildRaw(false, {.ifd0 = {Long(0x014A, {0xFFFFFF00u})}})},
        {"a list of SubIFDs past the end",
         BuildRaw(false, {.ifd0 = {Entry{.tag = 0x014A, .count = 4, .at = 0xFFFFFFF0u}}})},
        {"a DNG's private data past the end",
         BuildRaw(false,
                  {.ifd0 = {Entry{.tag = 0xC634, .type = 7, .count = 64, .at = 0xFFFFFF00u}}})},
        {"a hundred SubIFDs",
         BuildRaw(false, {.ifd0 = {Long(0x014A, std::vector<std::uint32_t>(100, 8))}})},
    };
    for (const auto& c : raw) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LocateBytes(c.bytes));
    }
    // A JPEG whose EXIF segment claims more bytes than the file has.
    QByteArray jpeg("\xFF\xD8\xFF\xE1\x40\x00Exif\0\0", 12);
    jpeg.append(BuildTiff({}));
    EXPECT_FALSE(LocateBytes(jpeg));
    EXPECT_FALSE(LocateBytes(QByteArray("not a photo at all")));
}

} // namespace
