// Real cameras' files (cameras/, see its README): their dates changed in place and by the real
// exiftool. For each file the table says whether the EXIF walk covers every copy of its dates
// and which way its dates are read and written. Where they are written in place, the file
// afterwards is what exiftool's own write of the same change makes of it, as far as exiftool
// lists it, its image data is the same, and no byte changed but those of the dates. Every file
// the walk does not fully cover is left untouched by the in-place write and takes exiftool's.

#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "testsupport.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/datecopies.h"
#include "tsl/metadata/exiflocator.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/nativedates.h"
#include "tsl/metadata/photowrite.h"
#include "writecompare.h"

using namespace metadatatest;
using testsupport::TempDir;

namespace {

enum class Way { InPlace, ExifTool };

struct CameraFile {
    const char* name;
    bool covered; // the walk covers every copy of the file's dates
    Way read;     // how its dates are read
    Way write;    // how a change of them is written
    // The dates a shift moves lie in two pages of the file, which one write can't change
    // together: the shift is exiftool's to write, while a set of the capture date alone is not.
    bool shiftAcrossPages = false;
};

void PrintTo(const CameraFile& c, std::ostream* out) {
    *out << c.name;
}

// A shift that moves every date across a day, a month and a year boundary for some of them,
// and a set of the capture date alone.
const CaptureDateChange Changes[] = {{{}, 86400 * 40 + 3661}, {"2021:12:31 23:59:58", {}}};

class CameraFileTest : public testing::TestWithParam<CameraFile> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(ExifToolBridge::Instance().Start(ExifToolProgramBytes()))
            << ExifToolBridge::Instance().LastErrorText();
    }
    static void TearDownTestSuite() { ExifToolBridge::Instance().Stop(); }

    // A copy of the file named name in the test's folder.
    QString Copy(const QByteArray& bytes, const QString& name) {
        const QString path = m_dir.File(name);
        EXPECT_TRUE(testsupport::WriteFile(path, bytes));
        return path;
    }

    TempDir m_dir;
};

TEST_P(CameraFileTest, InPlaceWritesWhatExifToolWritesAndTheRestGoesToExifTool) {
    const CameraFile& c = GetParam();
    const QString source = QStringLiteral(TSL_CAMERA_FILES "/") + QLatin1String(c.name);
    const QByteArray original = testsupport::ReadFile(source);
    ASSERT_FALSE(original.isEmpty()) << source.toStdString();
    const QString suffix = QLatin1Char('.') + QFileInfo(source).suffix();
    const bool jpeg = original.startsWith("\xFF\xD8");

    const std::optional<exiflocator::Location> location = LocateBytes(original);
    EXPECT_EQ(location && location->CoversEveryDate(), c.covered);
    if (location) {
        for (const exiflocator::Field& field : location->fields)
            EXPECT_LE(field.offset + field.count, static_cast<std::uint64_t>(original.size()));
    }

    const QString path = Copy(original, QStringLiteral("o") + suffix);
    const std::vector<DateCopy> copies = ExifToolCopies(path);
    const std::optional<std::vector<DateCopy>> inPlace = nativedates::ReadCopies(path);
    ASSERT_EQ(inPlace.has_value(), c.read == Way::InPlace);
    if (inPlace) {
        EXPECT_EQ(*inPlace, copies);
    }

    for (const CaptureDateChange& change : Changes) {
        SCOPED_TRACE(change.shiftSeconds ? "shift" : "set");
        std::string error;
        const std::optional<std::vector<CopyAssignment>> assignments =
            CaptureDateAssignments(copies, change, error);
        // A shift of a file without a capture date writes nothing either way.
        if (!assignments)
            continue;
        const QString mine = Copy(original, QStringLiteral("a") + suffix);
        int lockError = 0;
        {
            const std::optional<PhotoLock> photo = PhotoLock::Acquire(mine, true, lockError);
            ASSERT_TRUE(photo) << lockError;
            const nativedates::PatchResult patched =
                nativedates::Patch(*photo, *assignments, false, error);
            if (c.write == Way::ExifTool || (change.shiftSeconds && c.shiftAcrossPages)) {
                // Left to exiftool's write (WriteCopyAssignments), untouched.
                EXPECT_EQ(patched, nativedates::PatchResult::NotNative) << error;
                EXPECT_EQ(testsupport::ReadFile(mine), original);
                continue;
            }
            ASSERT_EQ(patched, nativedates::PatchResult::Written) << error;
        }
        const QString theirs = Copy(original, QStringLiteral("b") + suffix);
        {
            const std::optional<PhotoLock> photo = PhotoLock::Acquire(theirs, true, lockError);
            ASSERT_TRUE(photo) << lockError;
            const ExifToolResult written =
                WriteNewVersion(ExifToolBridge::Instance(),
                                ExifToolProtocol::AssignmentArguments(*assignments), *photo);
            ASSERT_TRUE(written.Succeeded()) << written.text;
        }
        // Everything exiftool lists is the same, but where exiftool put the embedded images
        // as it laid the file out anew; their bytes are the same.
        const std::vector<QByteArray> listings = ListingsButPlaces({mine, theirs});
        EXPECT_FALSE(listings[0].isEmpty());
        EXPECT_EQ(listings[0].toStdString(), listings[1].toStdString());
        EXPECT_EQ(EmbeddedImages(mine), EmbeddedImages(theirs));
        const QByteArray after = testsupport::ReadFile(mine);
        if (jpeg) {
            EXPECT_EQ(ImageData(after), ImageData(testsupport::ReadFile(theirs)));
        }
        EXPECT_EQ(ChangesOutside(original, after, location->fields), std::vector<qsizetype>{});
        EXPECT_EQ(ExifToolCopies(mine), IntendedCopies(copies, *assignments));
    }
}

constexpr Way InPlace = Way::InPlace;
constexpr Way Tool = Way::ExifTool;

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraFileTest,
    testing::Values(
        // EXIF alone, little-endian (Intel) and big-endian (Motorola), with maker notes that
        // keep no copy of the date ExifTool lists, and a stand-in thumbnail in IFD1.
        CameraFile{"Canon.jpg", true, InPlace, InPlace},
        // Its maker note keeps dates of its own (TimeStamp), which neither way moves.
        CameraFile{"Canon1DmkIII.jpg", true, InPlace, InPlace},
        CameraFile{"Nikon.jpg", true, InPlace, InPlace},
        CameraFile{"NikonD2Hs.jpg", true, InPlace, InPlace},
        CameraFile{"NikonD70.jpg", true, InPlace, InPlace},
        CameraFile{"Olympus.jpg", true, InPlace, InPlace},
        CameraFile{"OlympusE1.jpg", true, InPlace, InPlace},
        CameraFile{"Pentax.jpg", true, InPlace, InPlace},
        CameraFile{"Minolta.jpg", true, InPlace, InPlace},
        CameraFile{"FujiFilm.jpg", true, InPlace, InPlace},
        CameraFile{"Apple.jpg", true, InPlace, InPlace},
        // A modify date later than the capture date, which the shift leaves.
        CameraFile{"GE.jpg", true, InPlace, InPlace},
        CameraFile{"Sigma.jpg", true, InPlace, InPlace},
        CameraFile{"Sanyo.jpg", true, InPlace, InPlace},
        CameraFile{"Motorola.jpg", true, InPlace, InPlace},
        // A maker note of a maker that is named nowhere (Rollei's).
        CameraFile{"Unknown.jpg", true, InPlace, InPlace},
        // An ICC profile (with a date of its own) in an APP2 segment.
        CameraFile{"made-icc.jpg", true, InPlace, InPlace},
        // A little-endian TIFF with an offset and sub-seconds beside the capture date.
        CameraFile{"made-little.tif", true, InPlace, InPlace},
        // A big-endian TIFF without dates: read in place, a new date is exiftool's to add.
        CameraFile{"GeoTiff.tif", true, InPlace, Tool},
        // Maker notes that keep a copy of the date (SonyDateTime, PanasonicDateTime, Kodak's
        // TimeCreated) or are not known to keep none.
        CameraFile{"Sony.jpg", false, Tool, Tool}, CameraFile{"Panasonic.jpg", false, Tool, Tool},
        CameraFile{"Casio2.jpg", false, Tool, Tool}, CameraFile{"Kodak.jpg", false, Tool, Tool},
        // A maker's own segment (Ricoh's RMETA, GoPro's, InfiRay's, FLIR's and Casio's, the
        // last two with a DateTimeOriginal of their own).
        CameraFile{"Ricoh2.jpg", false, Tool, Tool}, CameraFile{"GoPro.jpg", false, Tool, Tool},
        CameraFile{"InfiRay.jpg", false, Tool, Tool}, CameraFile{"FLIR.jpg", false, Tool, Tool},
        CameraFile{"CasioQVCI.jpg", false, Tool, Tool},
        // XMP, extended XMP and IPTC copies.
        CameraFile{"XMP.jpg", false, Tool, Tool}, CameraFile{"ExtendedXMP.jpg", false, Tool, Tool},
        CameraFile{"GPS.jpg", false, Tool, Tool}, CameraFile{"MWG.jpg", false, Tool, Tool},
        CameraFile{"ExifTool.tif", false, Tool, Tool},
        // A trailer after the image: AFCP's keeps an IPTC date, FotoStation's may.
        CameraFile{"AFCP.jpg", false, Tool, Tool}, CameraFile{"FotoStation.jpg", false, Tool, Tool},
        // RAW files whose other IFDs hold nothing but their images' structure: a CR2 with
        // IFDs after IFD1 (the raw data's), and a DNG with SubIFDs and the camera's maker note
        // in its private data, whose Exif IFD lies pages after its IFD0.
        CameraFile{"CanonRaw.cr2", true, InPlace, InPlace},
        CameraFile{"made-noxmp.dng", true, InPlace, InPlace, true},
        // RAW files with other copies: IPTC and a DateTimeOriginal in IFD0 (NEF, which exiftool
        // would not write either: its StripByteCounts are undersized), XMP (DNG), and a Phase
        // One file whose own directory keeps a date (its type is none read in place at all).
        CameraFile{"Nikon.nef", false, Tool, Tool}, CameraFile{"DNG.dng", false, Tool, Tool},
        CameraFile{"PhaseOne.iiq", false, Tool, Tool}),
    [](const testing::TestParamInfo<CameraFile>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
