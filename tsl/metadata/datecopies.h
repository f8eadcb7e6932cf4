#pragma once

// The copies of a capture date, and what a change does to them. A camera, phone or program
// stores the moment a picture was taken many times over: EXIF DateTimeOriginal and CreateDate,
// XMP exif:DateTimeOriginal, xmp:CreateDate and photoshop:DateCreated, IPTC DateCreated with
// TimeCreated, a movie's QuickTime create dates (kept in UTC) and Apple's Keys:CreationDate.
// Beside them lie the modify dates, which the same clock wrote when nothing changed the file
// later. This part says which stored tags are which, which of them gives the date a file shows,
// and the assignments that set or shift them. Pure functions over the copies as ExifTool prints
// them (exiftoolprotocol.h); no ExifTool, no files. The local time zone is the process's (TZ).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "platform/oledatetime.h"
#include "tsl/metadata/exiftoolprotocol.h"

// The tag options that read every stored date this part knows, with ExifTool's options for a
// short listing of every copy with its family-1 group ({"-s", "-a", "-G1", "-e", ...}): the
// copies of the capture date, the modify dates, the maker-note dates ExifTool writes, and the
// EXIF offset tags. Never GPS dates, file-system times, MetadataDate nor an ICC profile's date.
[[nodiscard]] const std::vector<std::string>& DateCopyReadOptions();

// What a stored date is to the capture date.
enum class DateRole {
    Capture,   // a copy of the moment the picture was taken: a set date goes into it
    Digitized, // the moment it was digitised (EXIF CreateDate, xmp:CreateDate): moved by a
               // shift, left by a set (for a scan it is the day of scanning)
    Modify,    // a modify date: moved by a shift only where it held the capture moment
    MakerNote, // a maker note's date: as a modify date
    None,      // no date of its own (the time half of an IPTC date, an EXIF offset)
};

// A date as a copy holds it: the fields, and the text after the minutes or seconds that is
// kept as it is.
struct CopyDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool hasSeconds = true;
    std::string fraction; // ".123" or empty
    std::string zone;     // written in the text: "Z", "+05:30" or empty
    // The offset from UTC the date is in, in seconds (local minus UTC): its own zone, the EXIF
    // offset tag beside it, or 0 for QuickTime's UTC dates; nullopt for a date that carries no
    // zone, which is taken as local time.
    std::optional<std::int64_t> offset;
};

// One stored date: the copy that holds it and, for IPTC, the copy of its time of day.
struct StoredDate {
    DateRole role = DateRole::None;
    std::size_t copy = 0;
    std::optional<std::size_t> timeCopy;
    std::optional<CopyDate> date; // nullopt when the text names no moment (zero dates)
    int rank = 0;                 // for the shown date: lower first; <0 never shown
};

// The stored dates among copies, in the order of copies.
[[nodiscard]] std::vector<StoredDate> StoredDates(const std::vector<DateCopy>& copies);

// The date a file shows: the first of, in this order, EXIF DateTimeOriginal, XMP
// DateTimeOriginal, any other DateTimeOriginal (a movie's), Keys:CreationDate, XMP
// photoshop:DateCreated, IPTC DateCreated with TimeCreated, QuickTime MediaCreateDate,
// TrackCreateDate and CreateDate, EXIF CreateDate, XMP CreateDate or DateTimeDigitized, IPTC
// DigitalCreationDate; a date that names no moment is passed over, but for a
// DateTimeOriginal, which decides even then (a zero date: no date). Index into dates; nullopt when
// none.
[[nodiscard]] std::optional<std::size_t> ShownDate(const std::vector<StoredDate>& dates);

// The date that a stored date names, in local time: a date with a zone as the moment it
// names; one without as it is or, with utcToLocal, taken as UTC. Invalid when it has no place
// in local time.
[[nodiscard]] COleDateTime LocalDateOf(const CopyDate& date, bool utcToLocal);

// The text of a copy's date, and the date of a copy's text (nullopt for text that names no
// moment: zero dates, other forms).
[[nodiscard]] std::optional<CopyDate> ParseCopyDate(const std::string& text);
[[nodiscard]] std::string FormatCopyDate(const CopyDate& date);

// What a write does to the copies of a capture date: put one local moment into every copy
// (moment, "YYYY:MM:DD HH:MM:SS"), or move every copy by a span (shiftSeconds).
// zone, when given (seconds east of UTC), names the zone of the new dates instead of the
// computer's: a moment is then the wall-clock time in that zone, and the shifted dates are
// said to be in it (see CaptureDateAssignments).
struct CaptureDateChange {
    QByteArray moment;
    std::optional<std::int64_t> shiftSeconds;
    std::optional<std::int64_t> zone = std::nullopt;
};

// A zone as the command line and the panels give it: "+09:00", "-03:30", "+05:45", "Z"
// (which is +00:00): a sign, hours 00 to 14, a colon and minutes 00 to 59 (ExifTool stores
// any such text in the EXIF offset tags). Seconds east of UTC; nullopt for anything else.
[[nodiscard]] std::optional<std::int64_t> ParseZoneText(const std::string& text);
// "+09:00" for 32400.
[[nodiscard]] std::string ZoneText(std::int64_t seconds);

// A new date's text with its zone after it ("2015:01:02 08:30:00+09:00"), as the actions give
// it when a zone is chosen, split into the plain text and the zone; the text as it is and
// nullopt when it names no zone.
[[nodiscard]] std::pair<QByteArray, std::optional<std::int64_t>>
SplitZonedDateText(const QByteArray& text);

// The ExifTool assignments that make the change in a file holding copies.
// A moment goes into each copy of the capture date (DateRole::Capture) as the moment it is,
// in the zone of the copy where it has one (EXIF DateTimeOriginal by OffsetTimeOriginal,
// QuickTime dates in UTC, by the offset in force at that local date); a file that holds no
// DateTimeOriginal nor a still image's copy (photoshop:DateCreated, IPTC) gets a
// DateTimeOriginal where ExifTool puts it for the type. Digitized and modify dates stay.
// A shift moves each copy of the capture date and each digitized date by exactly the span and
// keeps its sub-seconds and zone; a modify date or a maker note's date moves with them where
// it held the same moment as one of them (see SameMoment), and stays otherwise; dates that
// name no moment stay, and nothing new is made. nullopt with the reason when a new date has
// no place in the years 1 to 9999, or a shift finds no date to move.
// With a zone Z (change.zone), a moment is the wall-clock time in Z: it goes as it is into
// the EXIF DateTimeOriginal, whose OffsetTimeOriginal becomes Z (made where the file had none),
// into XMP, IPTC and Apple's dates with Z as their offset, and as moment minus Z into the
// QuickTime UTC dates; a new DateTimeOriginal gets an OffsetTimeOriginal too, but in a movie
// (which keeps Z in the date's own text instead). Digitized dates and their
// OffsetTimeDigitized stay. A shift with a zone moves the wall-clock time of every date that
// moves by the span and then says it is in Z: EXIF dates keep their fields moved and their
// offset tag (OffsetTimeOriginal, OffsetTimeDigitized, OffsetTime beside DateTimeOriginal,
// CreateDate, ModifyDate) becomes Z; XMP, IPTC and Apple's dates get Z as their offset; a
// QuickTime UTC date's wall-clock time is its moment in the zone of the date the file shows
// when that names one, else in the computer's zone, and it is written back as that time moved,
// minus Z. Maker notes' dates and other copies that hold no zone just move. Offset tags beside
// dates that do not move stay as they are.
[[nodiscard]] std::optional<std::vector<CopyAssignment>>
CaptureDateAssignments(const std::vector<DateCopy>& copies, const CaptureDateChange& change,
                       std::string& error);

// The wall-clock time that the date a file shows (ShownDate) reads, as a shift with a zone
// moves it: its fields, or for a QuickTime UTC date its moment in the zone the file's other
// copies name, else in the computer's. nullopt when the file shows no date.
[[nodiscard]] std::optional<COleDateTime> ShownWallClock(const std::vector<DateCopy>& copies);

// Whether two dates name the same moment to the second: by their moments when both have a
// zone, otherwise by their fields (a camera writes its clock's time into each).
[[nodiscard]] bool SameMoment(const CopyDate& a, const CopyDate& b);

// The assignments that turn a file holding the copies now into one holding wanted: each copy
// of wanted set to its text, each copy only in now deleted. A QuickTime date of zero (no date)
// is written back as zero.
[[nodiscard]] std::vector<CopyAssignment> RestoringAssignments(const std::vector<DateCopy>& now,
                                                               const std::vector<DateCopy>& wanted);

// The copies a file holds after the assignments, as far as they tell: each group-qualified
// assignment sets its copy or adds it; an assignment without a group (a new DateTimeOriginal,
// whose groups ExifTool chooses) is known only once the file is read again.
[[nodiscard]] std::vector<DateCopy> IntendedCopies(const std::vector<DateCopy>& copies,
                                                   const std::vector<CopyAssignment>& assignments);

// For a row's message: the copies that assignments change, named as "IPTC DateCreated,
// XMP-photoshop DateCreated"; empty when they change the usual EXIF DateTimeOriginal (and
// maybe more), which needs no word.
[[nodiscard]] std::string UnusualCopiesChanged(const std::vector<CopyAssignment>& assignments);
