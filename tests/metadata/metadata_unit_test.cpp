// The parts of the metadata engine that need no ExifTool: answer framing, listing parsing,
// the extension sets, date parsing, dates in file names and the UTC conversion.

#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "platform/filetime.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/filenamedate.h"
#include "tsl/metadata/runjournal.h"

namespace {

// --- Answer framing ----------------------------------------------------------------------

// An answer split into two reads at every possible place completes only once its marker line
// is whole, and the text after the marker stays for the next answer.
TEST(AnswerFrame, CompletesOnTheReadThatEndsTheMarkerLine) {
    const std::string stream = "Date/Time Original : 2010:07:04 09:05:00\n{ready3}\nnext";
    const std::size_t markerEnd = stream.find("{ready3}\n") + std::string("{ready3}\n").size();
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        AnswerFrame frame;
        frame.Append(stream.substr(0, cut));
        std::optional<std::string> answer = frame.TakeAnswer(3);
        EXPECT_EQ(answer.has_value(), cut >= markerEnd) << "cut at " << cut;
        frame.Append(stream.substr(cut));
        if (!answer)
            answer = frame.TakeAnswer(3);
        ASSERT_TRUE(answer.has_value()) << "cut at " << cut;
        EXPECT_EQ(*answer, "Date/Time Original : 2010:07:04 09:05:00\n");
        EXPECT_EQ(frame.Pending(), "next");
    }
}

TEST(AnswerFrame, OnlyItsOwnWholeMarkerLineEndsAnAnswer) {
    AnswerFrame frame;
    // A value holding the marker text, a marker with another number, and leftovers of an
    // earlier request that nobody waits for any more.
    frame.Append("old answer\n{ready1}\n");
    frame.Append("Comment : {ready2}\n{ready22}\nx{ready2}\n{ready2}x\n");
    EXPECT_FALSE(frame.TakeAnswer(2).has_value());
    frame.Append("{ready2}\r\n{ready3}\n");
    const std::optional<std::string> answer = frame.TakeAnswer(2);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "x{ready2}\n{ready2}x\n");
    const std::optional<std::string> next = frame.TakeAnswer(3);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "");
    EXPECT_EQ(frame.Pending(), "");
}

// --- Listing parse -----------------------------------------------------------------------

TEST(ParseTagListing, KeepsGroupDescriptionValueInOrder) {
    const TagList list = ParseTagListing(
        "ExifTool\tExifTool Version Number\t12.57\r\n"
        "a message line\n"
        "\n"
        "EXIF\tDate/Time Original\t2010:07:04 09:05:00\n"
        "EXIF\tThumbnail Image\t(Binary data 5120 bytes, use -b option to extract)\n"
        "MakerNotes\tDescription\tvalue\twith\ttabs\r"
        "QuickTime\tMedia Create Date\t2015:06:01 10:20:30");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].group, "ExifTool");
    EXPECT_EQ(list[1].description, "Date/Time Original");
    EXPECT_EQ(list[1].value, "2010:07:04 09:05:00");
    EXPECT_EQ(list[2].value, "(Binary data 5120 bytes)");
    EXPECT_EQ(list[3].value, "value\twith\ttabs");
    EXPECT_EQ(list[4].group, "QuickTime");
    EXPECT_EQ(list[4].value, "2015:06:01 10:20:30");
    EXPECT_TRUE(ParseTagListing("no tabs here\n").empty());
}

TEST(GroupTags, FirstRecordOfTheGroupWinsAndOtherGroupsAreIgnored) {
    const TagList list = {{"XMP", "Media Create Date", "2001:01:01 00:00:00"},
                          {"QuickTime", "Media Create Date", "2015:06:01 10:20:30"},
                          {"QuickTime", "Media Create Date", "2016:01:01 00:00:00"},
                          {"quicktime", "Track Create Date", "2017:01:01 00:00:00"}};
    const auto tags = GroupTags(list, "QuickTime");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at("Media Create Date"), "2015:06:01 10:20:30");
}

// --- Extension sets ----------------------------------------------------------------------

struct ExtensionCase {
    const char* path;
    bool tool;
    bool captureDate;
};

class ExtensionTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, MatchesTheTables) {
    const ExifToolBridge bridge;
    EXPECT_EQ(bridge.IsToolType(GetParam().path), GetParam().tool);
    EXPECT_EQ(bridge.IsCaptureDateType(GetParam().path), GetParam().captureDate);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionTest,
    testing::Values(ExtensionCase{"/p/a.jpg", true, true}, ExtensionCase{"/p/a.JPG", true, true},
                    ExtensionCase{"/p/a.Jpg", true, true}, ExtensionCase{"/p/.jpg", true, true},
                    ExtensionCase{"/p/a.jpeg", true, true}, ExtensionCase{"/p/a.HEIC", true, true},
                    ExtensionCase{"/photos.2010/img", false, false},
                    ExtensionCase{"/p/noextension", false, false},
                    ExtensionCase{"/p/a.jpg.bak", false, false},
                    ExtensionCase{"/p/a.crw", true, true}, ExtensionCase{"/p/a.ciff", true, true},
                    ExtensionCase{"/p/a.arf", false, false}, ExtensionCase{"/p/a.arw", true, true},
                    ExtensionCase{"/p/a.tif", true, true}, ExtensionCase{"/p/a.mov", true, true},
                    ExtensionCase{"/p/a.mp4", true, true}, ExtensionCase{"/p/a.m4v", true, true},
                    ExtensionCase{"/p/a.RAF", true, true}, ExtensionCase{"/p/a.3g2", true, true},
                    ExtensionCase{"/p/a.fff", true, false}, ExtensionCase{"/p/a.3fr", true, false},
                    ExtensionCase{"/p/a.mp3", false, false},
                    ExtensionCase{"/p/a.m4a", false, false},
                    ExtensionCase{"/p/a.txt", false, false}));

// --- Date parsing ------------------------------------------------------------------------

struct ParseCase {
    const char* text;
    COleDateTime::DateTimeStatus status;
    int year, month, day, hour, minute, second; // all 0: no capture date
};

class ParseExifDateTimeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseExifDateTimeTest, GivesTheDateItNames) {
    const ParseCase& c = GetParam();
    const COleDateTime date = ParseExifDateTime(std::string_view(c.text), false);
    EXPECT_EQ(date.GetStatus(), c.status);
    if (c.status != COleDateTime::valid)
        return;
    if (c.year == 0) {
        EXPECT_TRUE(IsUnsetDate(date));
        return;
    }
    EXPECT_EQ(date, COleDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseExifDateTimeTest,
    testing::Values(
        ParseCase{"2010:07:04 09:05:00", COleDateTime::valid, 2010, 7, 4, 9, 5, 0},
        ParseCase{"2010:07:04", COleDateTime::valid, 2010, 7, 4, 0, 0, 0},
        ParseCase{"2010:07:04 09:05:00.87", COleDateTime::valid, 2010, 7, 4, 9, 5, 0},
        ParseCase{"2010:07:04 09:05:00+02:00", COleDateTime::valid, 2010, 7, 4, 9, 5, 0},
        ParseCase{"2010:07:04 09:05:00Z", COleDateTime::valid, 2010, 7, 4, 9, 5, 0},
        ParseCase{"0000:00:00 00:00:00", COleDateTime::valid, 0, 0, 0, 0, 0, 0},
        ParseCase{"", COleDateTime::valid, 0, 0, 0, 0, 0, 0},
        ParseCase{"not a date", COleDateTime::valid, 0, 0, 0, 0, 0, 0},
        ParseCase{"2010:02:30 10:00:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0},
        ParseCase{"2010:00:10 10:00:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0},
        ParseCase{"2010:07:04 24:00:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0},
        ParseCase{"2010:13:01 10:00:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0},
        // Numbers past an int name no date (2^32 + 2010, 2^32 + 7).
        ParseCase{"4294969306:07:04 09:05:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0},
        ParseCase{"2010:4294967303:04 09:05:00", COleDateTime::invalid, 0, 0, 0, 0, 0, 0}));

struct ZoneCase {
    const char* zone;
    const char* text;
    int hour; // local hour on the same day
};

class UtcToLocalTest : public testing::TestWithParam<ZoneCase> {};

// The offset in force at the date itself decides, not the one in force today.
TEST_P(UtcToLocalTest, UsesTheOffsetInForceAtTheDate) {
    testsupport::ScopedTimeZone zone(GetParam().zone);
    platform::ReloadTimeZone();
    const COleDateTime local = ParseExifDateTime(std::string_view(GetParam().text), true);
    ASSERT_EQ(local.GetStatus(), COleDateTime::valid);
    const COleDateTime utc = ParseExifDateTime(std::string_view(GetParam().text), false);
    EXPECT_EQ(local, COleDateTime(utc.GetYear(), utc.GetMonth(), utc.GetDay(), GetParam().hour,
                                  utc.GetMinute(), utc.GetSecond()));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, UtcToLocalTest,
    testing::Values(ZoneCase{"EST5", "2010:07:04 09:05:00", 4},
                    ZoneCase{"EST5", "2010:01:04 09:05:00", 4},
                    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", "2010:07:04 09:05:00", 11},
                    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", "2010:01:04 09:05:00", 10}));

TEST(UtcToLocalTime, LeavesInvalidDatesAlone) {
    testsupport::ScopedTimeZone zone("EST5");
    platform::ReloadTimeZone();
    const COleDateTime invalid(0.0, COleDateTime::invalid);
    EXPECT_EQ(UtcToLocalTime(invalid).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(ParseExifDateTime(std::string_view("2010:02:30 10:00:00"), true).GetStatus(),
              COleDateTime::invalid);
    EXPECT_TRUE(IsUnsetDate(ParseExifDateTime(std::string_view("0000:00:00 00:00:00"), true)));
}

} // namespace

// --- What a write does to each copy of the capture date ------------------------------------

namespace copies {

struct AssignmentCase {
    const char* name;
    std::vector<DateCopy> copies;
    CaptureDateChange change;
    std::vector<std::string> expected; // empty: refused
};

class CaptureDateAssignmentsTest : public testing::TestWithParam<AssignmentCase> {
protected:
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
};

TEST_P(CaptureDateAssignmentsTest, GivesEachCopyItsOwnNewDate) {
    const AssignmentCase& c = GetParam();
    std::string error;
    const auto assignments = CaptureDateAssignments(c.copies, c.change, error);
    if (c.expected.empty()) {
        EXPECT_FALSE(assignments.has_value());
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(assignments.has_value()) << error;
    EXPECT_EQ(ExifToolProtocol::AssignmentArguments(*assignments), c.expected);
}

const DateCopy Exif{"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"};
const DateCopy ZeroMovie{"QuickTime", "CreateDate", "0000:00:00 00:00:00"};
const DateCopy ZeroTrack{"Track1", "MediaCreateDate", "0000:00:00 00:00:00"};
// A photo dated by its camera (EXIF, with the zone in OffsetTimeOriginal), an agency (IPTC)
// and an editor (XMP), whose XMP modify date a later edit wrote.
const std::vector<DateCopy> FullJpeg{
    {"IFD0", "ModifyDate", "2014:07:04 10:00:00"},
    {"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"},
    {"ExifIFD", "CreateDate", "2014:07:04 10:00:00"},
    {"ExifIFD", "OffsetTimeOriginal", "+05:30"},
    {"IPTC", "DateCreated", "2014:07:04"},
    {"IPTC", "TimeCreated", "10:00:00+05:30"},
    {"IPTC", "DigitalCreationDate", "2014:07:04"},
    {"IPTC", "DigitalCreationTime", "10:00:00+05:30"},
    {"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00:00.123+05:30"},
    {"XMP-photoshop", "DateCreated", "2014:07:04 10:00:00+05:30"},
    {"XMP-xmp", "CreateDate", "2014:07:04 10:00:00+05:30"},
    {"XMP-xmp", "ModifyDate", "2015:01:01 00:00:00+01:00"}};
const std::vector<DateCopy> KeysMovie{{"QuickTime", "CreateDate", "2014:07:04 08:00:00"},
                                      {"QuickTime", "ModifyDate", "2014:07:04 08:00:00"},
                                      {"Track1", "TrackCreateDate", "2014:07:04 08:00:00"},
                                      {"Track1", "TrackModifyDate", "2014:07:04 09:00:00"},
                                      {"Keys", "CreationDate", "2014:07:04 10:00:00+02:00"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDateAssignmentsTest,
    testing::Values(
        // A shift never makes a copy that was not there, and leaves QuickTime's zero dates.
        AssignmentCase{"ShiftLeavesZeroDates",
                       {Exif, ZeroMovie, ZeroTrack},
                       {{}, 3600},
                       {"-ExifIFD:DateTimeOriginal=2014:07:04 11:00:00"}},
        AssignmentCase{"ShiftKeepsAnXmpDateWithoutSecondsSo",
                       {{"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00+02:00"}},
                       {{}, -86400},
                       {"-XMP-exif:DateTimeOriginal=2014:07:03 10:00+02:00"}},
        AssignmentCase{"ShiftGivesSecondsWhereTheSpanHasThem",
                       {{"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00Z"}},
                       {{}, 30},
                       {"-XMP-exif:DateTimeOriginal=2014:07:04 10:00:30Z"}},
        AssignmentCase{"ShiftOverAFebruaryOfALeapCentury",
                       {{"XMP-exif", "DateTimeOriginal", "2000:02:28 23:59:59.9"}},
                       {{}, 1},
                       {"-XMP-exif:DateTimeOriginal=2000:02:29 00:00:00.9"}},
        AssignmentCase{"ShiftBeyondTheLastYearIsRefused",
                       {{"XMP-exif", "DateTimeOriginal", "9999:12:31 23:00:00"}},
                       {{}, 3600},
                       {}},
        AssignmentCase{"ShiftWithoutAnyDateIsRefused", {ZeroMovie}, {{}, 60}, {}},
        // A moment fills QuickTime's zero dates with UTC, and a movie's new DateTimeOriginal
        // names its offset.
        AssignmentCase{"SetOnAMovieWithoutDateTimeOriginal",
                       {ZeroMovie, ZeroTrack},
                       {"2015:07:02 08:30:00", std::nullopt},
                       {"-DateTimeOriginal=2015:07:02 08:30:00+02:00",
                        "-QuickTime:CreateDate=2015:07:02 06:30:00",
                        "-Track1:MediaCreateDate=2015:07:02 06:30:00"}},
        AssignmentCase{"SetOnAPhotoWithoutAnyDate",
                       {},
                       {"2015:07:02 08:30:00", std::nullopt},
                       {"-DateTimeOriginal=2015:07:02 08:30:00"}},
        // A copy with a zone gets the moment in its zone (08:30 in Berlin in January is
        // 07:30 UTC), without sub-seconds.
        AssignmentCase{"SetDropsSubSecondsAndKeepsZ",
                       {Exif, {"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00:00.25Z"}},
                       {"2015:01:02 08:30:00", std::nullopt},
                       {"-ExifIFD:DateTimeOriginal=2015:01:02 08:30:00",
                        "-XMP-exif:DateTimeOriginal=2015:01:02 07:30:00Z"}},
        // Every copy moves by the span with its zone and fraction; the modify date that the
        // camera wrote with them moves too, the one a program wrote later stays.
        AssignmentCase{"ShiftMovesEveryCopy",
                       FullJpeg,
                       {{}, 3600},
                       {"-IFD0:ModifyDate=2014:07:04 11:00:00",
                        "-ExifIFD:DateTimeOriginal=2014:07:04 11:00:00",
                        "-ExifIFD:CreateDate=2014:07:04 11:00:00", "-IPTC:DateCreated=2014:07:04",
                        "-IPTC:TimeCreated=11:00:00+05:30", "-IPTC:DigitalCreationDate=2014:07:04",
                        "-IPTC:DigitalCreationTime=11:00:00+05:30",
                        "-XMP-exif:DateTimeOriginal=2014:07:04 11:00:00.123+05:30",
                        "-XMP-photoshop:DateCreated=2014:07:04 11:00:00+05:30",
                        "-XMP-xmp:CreateDate=2014:07:04 11:00:00+05:30"}},
        // The moment (08:30 in Berlin, 07:30 UTC) in each copy's own zone: +05:30 from
        // OffsetTimeOriginal for EXIF; digitized and modify dates stay.
        AssignmentCase{"SetReachesEveryCopyOfTheCaptureDate",
                       FullJpeg,
                       {"2015:01:02 08:30:00", std::nullopt},
                       {"-ExifIFD:DateTimeOriginal=2015:01:02 13:00:00",
                        "-IPTC:DateCreated=2015:01:02", "-IPTC:TimeCreated=13:00:00+05:30",
                        "-XMP-exif:DateTimeOriginal=2015:01:02 13:00:00+05:30",
                        "-XMP-photoshop:DateCreated=2015:01:02 13:00:00+05:30"}},
        AssignmentCase{
            "ShiftAnIptcDateOverMidnight",
            {{"IPTC", "DateCreated", "2014:07:04"}, {"IPTC", "TimeCreated", "23:30:00+00:00"}},
            {{}, 3600},
            {"-IPTC:DateCreated=2014:07:05", "-IPTC:TimeCreated=00:30:00+00:00"}},
        AssignmentCase{"SetAnIptcDateWithoutTimeGivesItOne",
                       {{"IPTC", "DateCreated", "2014:07:04"}},
                       {"2015:07:02 08:30:00", std::nullopt},
                       {"-IPTC:DateCreated=2015:07:02", "-IPTC:TimeCreated=08:30:00+02:00"}},
        // QuickTime's dates are UTC; the track's modify date a program wrote later stays.
        AssignmentCase{"ShiftAMovieWithKeys",
                       KeysMovie,
                       {{}, -3600},
                       {"-QuickTime:CreateDate=2014:07:04 07:00:00",
                        "-QuickTime:ModifyDate=2014:07:04 07:00:00",
                        "-Track1:TrackCreateDate=2014:07:04 07:00:00",
                        "-Keys:CreationDate=2014:07:04 09:00:00+02:00"}},
        AssignmentCase{"SetAMovieWithKeys",
                       KeysMovie,
                       {"2015:07:02 08:30:00", std::nullopt},
                       {"-DateTimeOriginal=2015:07:02 08:30:00+02:00",
                        "-QuickTime:CreateDate=2015:07:02 06:30:00",
                        "-Track1:TrackCreateDate=2015:07:02 06:30:00",
                        "-Keys:CreationDate=2015:07:02 08:30:00+02:00"}},
        // With a zone, a shift moves each date's clock time and says it is in the zone. The
        // QuickTime dates' clock time is read in the zone Apple's date names (13:30 at
        // +05:30, not Berlin's 10:00): 21:30 in Tokyo is 12:30 UTC.
        AssignmentCase{"ShiftAMovieIntoAZone",
                       {{"QuickTime", "CreateDate", "2014:07:04 08:00:00"},
                        {"QuickTime", "ModifyDate", "2014:07:04 08:00:00"},
                        {"Track1", "TrackModifyDate", "2014:07:04 09:00:00"},
                        {"Keys", "CreationDate", "2014:07:04 13:30:00+05:30"}},
                       {{}, 8 * 3600, 9 * 3600},
                       {"-QuickTime:CreateDate=2014:07:04 12:30:00",
                        "-QuickTime:ModifyDate=2014:07:04 12:30:00",
                        "-Keys:CreationDate=2014:07:04 21:30:00+09:00"}},
        // The offset tag is set where the file keeps it.
        AssignmentCase{
            "SetIntoAZone",
            {Exif, {"IFD0", "OffsetTimeOriginal", "+01:00"}},
            {"2015:07:02 08:30:00", std::nullopt, -3 * 3600 - 1800},
            {"-ExifIFD:DateTimeOriginal=2015:07:02 08:30:00", "-IFD0:OffsetTimeOriginal=-03:30"}},
        // The same moment in another zone is the same moment; a maker note's copy of the
        // clock moves with it, one that differs stays.
        AssignmentCase{"ShiftModifyAndMakerDatesOfTheSameMoment",
                       {{"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00:00+02:00"},
                        {"XMP-xmp", "ModifyDate", "2014:07:04 08:00:00Z"},
                        {"Sony", "SonyDateTime", "2014:07:04 10:00:00"},
                        {"Panasonic", "PanasonicDateTime", "2014:07:04 10:00:01"}},
                       {{}, 60},
                       {"-XMP-exif:DateTimeOriginal=2014:07:04 10:01:00+02:00",
                        "-XMP-xmp:ModifyDate=2014:07:04 08:01:00Z",
                        "-Sony:SonyDateTime=2014:07:04 10:01:00"}},
        AssignmentCase{"ShiftOfModifyDatesAloneIsRefused",
                       {{"IFD0", "ModifyDate", "2014:07:04 10:00:00"}},
                       {{}, 60},
                       {}},
        AssignmentCase{"SetOfNoDateIsRefused", {Exif}, {"", std::nullopt}, {}},
        // A zone no clock has (80 minutes, a day) names no moment: nothing to shift.
        AssignmentCase{"ShiftOfDatesInImpossibleZonesIsRefused",
                       {{"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00:00+02:80"},
                        {"XMP-xmp", "CreateDate", "2014:07:04 10:00:00-24:00"}},
                       {{}, 60},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace copies

namespace {

// --- Dates in file names -----------------------------------------------------------------

// Every form, wherever it stands in the name, and the names that must not count: counters,
// years alone, eight digits without a time, dates that name no moment, a form inside a
// longer run of digits or in a folder's name.
TEST(FileNameDates, EachFormAndNothingThatOnlyLooksLikeADate) {
    struct Case {
        const char* name;
        std::optional<FileNameDate> date;
    };
    const auto at = [](int y, int mo, int d, int h, int mi, int s, bool utc = false,
                       bool dateOnly = false) {
        return std::optional<FileNameDate>(FileNameDate{y, mo, d, h, mi, s, utc, dateOnly});
    };
    const Case cases[] = {
        {"IMG_20150102_083000.jpg", at(2015, 1, 2, 8, 30, 0)},
        {"VID_20150102_083000.mp4", at(2015, 1, 2, 8, 30, 0)},
        {"20160704_193005.jpg", at(2016, 7, 4, 19, 30, 5)},
        {"20160704_193005", at(2016, 7, 4, 19, 30, 5)},
        {"IMG_20150102_083000_HDR.jpg", at(2015, 1, 2, 8, 30, 0)},
        {"PXL_20230102_083000123.jpg", at(2023, 1, 2, 8, 30, 0, true)},
        {"PXL_20230102_083000123.MP.jpg", at(2023, 1, 2, 8, 30, 0, true)},
        {"IMG-20150102-WA0001.jpg", at(2015, 1, 2, 0, 0, 0, false, true)},
        {"VID-20150102-WA0012.mp4", at(2015, 1, 2, 0, 0, 0, false, true)},
        {"2015-01-02 08.30.00.jpg", at(2015, 1, 2, 8, 30, 0)},
        {"2015-01-02 08.30.00-1.jpg", at(2015, 1, 2, 8, 30, 0)},
        {"Screenshot_20190312-214501.png", at(2019, 3, 12, 21, 45, 1)},
        {"Screenshot 2019-03-12 at 21.45.01.png", at(2019, 3, 12, 21, 45, 1)},
        {"/photos/2001-01-01 01.01.01/IMG_20150102_083000.jpg", at(2015, 1, 2, 8, 30, 0)},
        {"IMG_20240229_120000.jpg", at(2024, 2, 29, 12, 0, 0)},
        {"PXL_20230102_083000.jpg", at(2023, 1, 2, 8, 30, 0)}, // no milliseconds: local
        {"IMG_1234.jpg", std::nullopt},
        {"DSC01234.JPG", std::nullopt},
        {"Holiday 2015.jpg", std::nullopt},
        {"2015.jpg", std::nullopt},
        {"20150102.jpg", std::nullopt},
        {"IMG_20150102.jpg", std::nullopt},
        {"/photos/IMG_20150102_083000/pic.jpg", std::nullopt},
        {"IMG_20151302_083000.jpg", std::nullopt},
        {"IMG_20150230_083000.jpg", std::nullopt},
        {"IMG_20230229_120000.jpg", std::nullopt},
        {"IMG_20150102_243000.jpg", std::nullopt},
        {"IMG_20150102_086000.jpg", std::nullopt},
        {"IMG_18000102_083000.jpg", std::nullopt},
        {"IMG_00000000_000000.jpg", std::nullopt},
        {"DSC_120150102_083000.jpg", std::nullopt},
        {"IMG_20150102_0830001.jpg", std::nullopt},
        {"IMG-20150102-WA.jpg", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateFromFileName(c.name), c.date) << c.name;
}

// A marker line counts only as the request wrote it: a number with a leading zero, or one
// too long for 64 bits that would wrap round to another request's, is answer text.
TEST(AnswerFrame, MarkerNumbersAreReadExactly) {
    AnswerFrame frame;
    const std::string text = "a\n{ready01}\nb\n{ready18446744073709551617}\nc\n";
    frame.Append(text + "{ready1}\n{ready18446744073709551615}\n");
    const std::optional<std::string> answer = frame.TakeAnswer(1);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, text);
    const std::optional<std::string> last = frame.TakeAnswer(18446744073709551615u);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, "");
}

// --- Date texts ----------------------------------------------------------------------------

TEST(ParseCopyDate, TakesOnlyZonesAClockCanHaveAndNothingAfterTheDate) {
    const struct {
        const char* text;
        std::optional<std::int64_t> offset; // nullopt: no date
    } cases[] = {
        {"2014:07:04 10:00:00+05:30", 5 * 3600 + 30 * 60},
        {"2014:07:04 10:00:00-12:00", -12 * 3600},
        {"2014:07:04 10:00:00+23:59", 23 * 3600 + 59 * 60},
        {"2014:07:04 10:00:00Z", 0},
        {"2014:07:04 10:00:00+02:80", std::nullopt},
        {"2014:07:04 10:00:00-24:00", std::nullopt},
        {"2014:07:04 10:00+99:99", std::nullopt},
        // The whole text is the date: a line feed after it is no date (nor its formatting).
        {"2014:07:04 10:00:00\n", std::nullopt},
        {"2014:07:04 10:00:00+02:00\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<CopyDate> date = ParseCopyDate(c.text);
        ASSERT_EQ(date.has_value(), c.offset.has_value()) << c.text;
        if (date) {
            EXPECT_EQ(date->offset, c.offset) << c.text;
            EXPECT_EQ(FormatCopyDate(*date), c.text);
        }
    }
    // An EXIF offset tag out of range gives its date no zone.
    const std::vector<StoredDate> dates =
        StoredDates({{"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"},
                     {"ExifIFD", "OffsetTimeOriginal", "+05:75"}});
    ASSERT_EQ(dates.size(), 1u);
    ASSERT_TRUE(dates[0].date.has_value());
    EXPECT_EQ(dates[0].date->offset, std::nullopt);
    EXPECT_FALSE(IsPlainExifDateText("2014:07:04 10:00:00\n"));
    EXPECT_TRUE(IsPlainExifDateText("2014:07:04 10:00:00"));
}

// --- The journal's lines -------------------------------------------------------------------

// A journal reads back as written; the dates or times of a damaged line whose key that says
// the write changes them is gone are no change (they would be written back as none).
TEST(JournalLines, ReadBackAsWrittenAndAStrayHalfIsNoChange) {
    JournalChange dates;
    dates.path = QStringLiteral("/photos/\u00e4 b.jpg");
    dates.identity.device = 2049;
    dates.identity.inode = 77;
    dates.changesDates = true;
    dates.datesBefore = {{"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"}};
    dates.datesAfter = {{"ExifIFD", "DateTimeOriginal", "2014:07:04 11:00:00"}};
    dates.done = true;
    JournalChange times;
    times.path = QStringLiteral("/photos/c.jpg");
    times.changesTimes = true;
    times.timesBefore.modified = 1404468000123456789;
    times.timesAfter.modified = -5;
    const QDateTime started(QDate(2026, 12, 17), QTime(10, 0, 0, 123), Qt::UTC);
    const QByteArray text =
        JournalRunLine(started, QStringLiteral("adjust"), {QStringLiteral("--add")}) + '\n' +
        JournalChangeLine("before", dates) + '\n' + JournalChangeLine("done", dates) + '\n' +
        JournalChangeLine("before", times) + '\n';
    const std::optional<JournalRun> run = ParseJournal(text);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->started, started);
    EXPECT_EQ(run->action, QStringLiteral("adjust"));
    ASSERT_EQ(run->changes.size(), 2u);
    EXPECT_EQ(run->changes[0].path, dates.path);
    EXPECT_EQ(run->changes[0].datesAfter, dates.datesAfter);
    EXPECT_TRUE(run->changes[0].done);
    EXPECT_FALSE(run->changes[0].changesTimes);
    EXPECT_EQ(run->changes[1].timesBefore, times.timesBefore);
    EXPECT_EQ(run->changes[1].timesAfter, times.timesAfter);
    EXPECT_FALSE(run->changes[1].done);

    QByteArray damaged = JournalChangeLine("before", dates);
    damaged.replace("dates_before", "dates_befor");
    QByteArray damagedTimes = JournalChangeLine("before", times);
    damagedTimes.replace("times_before", "times_befor");
    const std::optional<JournalRun> strays =
        ParseJournal(JournalRunLine(started, {}, {}) + '\n' + damaged + '\n' + damagedTimes);
    ASSERT_TRUE(strays.has_value());
    ASSERT_EQ(strays->changes.size(), 2u);
    for (const JournalChange& change : strays->changes) {
        EXPECT_FALSE(change.changesDates || change.changesTimes);
        EXPECT_TRUE(change.datesAfter.empty());
        EXPECT_EQ(change.timesAfter, JournalTimes{});
    }
    EXPECT_FALSE(ParseJournal(damaged).has_value()) << "no first line: no run";
}

} // namespace
