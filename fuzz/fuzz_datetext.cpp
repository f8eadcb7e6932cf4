// The readers of date texts as files store them: the EXIF form that ExifTool prints for EXIF,
// XMP, IPTC (a date and a time of its own) and QuickTime copies ("2014:07:04 10:00:00.12+02:00")
// and the plain EXIF scan of ParseExifDateTime. A date read formats back to a text that reads
// as the same date; the text itself when it was written as FormatCopyDate writes; the fields
// always name a day of the calendar and a time of day. The input's lines are also the copies
// of a file (EXIF with its offset tag, XMP, IPTC date and time, QuickTime, Keys), whose shown
// date and the assignments of a set and of a shift are worked out and must read back.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/datecopies.h"

namespace {

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

bool IsCalendarDate(const CopyDate& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= DaysIn(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
           d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

bool SameFields(const CopyDate& a, const CopyDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.fraction == b.fraction &&
           a.zone == b.zone && a.offset == b.offset;
}

// A zone as the text writes it: empty, "Z" or a sign, two digits, ":" and two digits of an
// offset that a clock can have (less than a day, minutes below 60).
bool IsZone(const CopyDate& d) {
    if (d.zone.empty() || d.zone == "Z")
        return d.offset == (d.zone.empty() ? std::nullopt : std::optional<std::int64_t>(0));
    if (d.zone.size() != 6 || (d.zone[0] != '+' && d.zone[0] != '-') || d.zone[3] != ':')
        return false;
    for (const std::size_t i : {1, 2, 4, 5})
        if (d.zone[i] < '0' || d.zone[i] > '9')
            return false;
    const int hours = (d.zone[1] - '0') * 10 + (d.zone[2] - '0');
    const int minutes = (d.zone[4] - '0') * 10 + (d.zone[5] - '0');
    const std::int64_t offset = (d.zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return hours <= 23 && minutes <= 59 && d.offset == offset;
}

void CheckCopyDate(const std::string& text) {
    const std::optional<CopyDate> date = ParseCopyDate(text);
    if (!date)
        return;
    FUZZ_CHECK(IsCalendarDate(*date));
    FUZZ_CHECK(IsZone(*date));
    FUZZ_CHECK(date->fraction.empty() ||
               (date->fraction[0] == '.' && date->fraction.size() > 1 &&
                date->fraction.find_first_not_of("0123456789", 1) == std::string::npos));
    const std::string formatted = FormatCopyDate(*date);
    // Minutes with a fraction but no seconds are written with ":00" before the fraction.
    if (date->hasSeconds || date->fraction.empty())
        FUZZ_CHECK(formatted == text);
    const std::optional<CopyDate> again = ParseCopyDate(formatted);
    FUZZ_CHECK(again && SameFields(*again, *date));
    FUZZ_CHECK(FormatCopyDate(*again) == formatted);
    const COleDateTime local = LocalDateOf(*date, false);
    COleDateTime::Fields fields;
    if (local.GetStatus() == COleDateTime::valid && !date->offset)
        FUZZ_CHECK(local.GetFields(fields) && fields.year == date->year &&
                   fields.month == date->month && fields.day == date->day &&
                   fields.hour == date->hour && fields.minute == date->minute);
}

void CheckExifScan(const std::string& text) {
    const COleDateTime date = ParseExifDateTime(text, false);
    COleDateTime::Fields fields;
    if (date.GetStatus() != COleDateTime::valid || !date.GetFields(fields) || date.Value() == 0.0)
        return;
    CopyDate copy;
    copy.year = fields.year;
    copy.month = fields.month;
    copy.day = fields.day;
    copy.hour = fields.hour;
    copy.minute = fields.minute;
    copy.second = fields.second;
    FUZZ_CHECK(IsCalendarDate(copy));
    // The date written back in the EXIF form scans as the same date.
    const std::string back = FormatCopyDate(copy);
    const COleDateTime again = ParseExifDateTime(back, false);
    FUZZ_CHECK(again.GetStatus() == COleDateTime::valid && again.Value() == date.Value());
    (void)ParseExifDateTime(text, true);
}

void CheckCopies(const std::vector<std::string>& texts, std::int64_t shift) {
    static const char* const places[][2] = {
        {"ExifIFD", "DateTimeOriginal"},  {"ExifIFD", "OffsetTimeOriginal"},
        {"XMP-exif", "DateTimeOriginal"}, {"IPTC", "DateCreated"},
        {"IPTC", "TimeCreated"},          {"QuickTime", "CreateDate"},
        {"Keys", "CreationDate"},         {"IFD0", "ModifyDate"},
    };
    std::vector<DateCopy> copies;
    for (std::size_t i = 0; i < texts.size() && i < std::size(places); ++i)
        copies.push_back({places[i][0], places[i][1], texts[i]});
    const std::vector<StoredDate> dates = StoredDates(copies);
    for (const StoredDate& stored : dates) {
        FUZZ_CHECK(stored.copy < copies.size());
        if (stored.date) {
            FUZZ_CHECK(IsCalendarDate(*stored.date));
            (void)LocalDateOf(*stored.date, true);
        }
    }
    if (const std::optional<std::size_t> shown = ShownDate(dates))
        FUZZ_CHECK(*shown < dates.size());
    (void)CaptureDateOf(copies, false);

    // The assignments of a shift and of a set give texts that read as dates (or delete).
    std::string error;
    for (const CaptureDateChange& change :
         {CaptureDateChange{QByteArray(), shift}, CaptureDateChange{"2014:07:04 10:00:00", {}}}) {
        const auto assignments = CaptureDateAssignments(copies, change, error);
        if (!assignments)
            continue;
        for (const CopyAssignment& a : *assignments) {
            if (a.text.empty() || (a.group == "IPTC" && a.tag == "TimeCreated"))
                continue;
            const std::string text =
                a.group == "IPTC" && a.text.size() == 10 ? a.text + " 00:00:00" : a.text;
            const std::optional<CopyDate> written = ParseCopyDate(text);
            FUZZ_CHECK(written && IsCalendarDate(*written));
        }
        (void)IntendedCopies(copies, *assignments);
        (void)UnusualCopiesChanged(*assignments);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with daylight saving time, so that local dates have gaps and folds.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckCopyDate(input);
    CheckExifScan(input);
    (void)IsPlainExifDateText(QByteArray(input.data(), static_cast<qsizetype>(input.size())));

    std::vector<std::string> lines;
    std::uint64_t hash = 0;
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(input.substr(at, end - at));
        CheckCopyDate(lines.back());
        at = end + 1;
    }
    for (const char c : input)
        hash = hash * 31 + static_cast<unsigned char>(c);
    // Up to about four hundred years either way.
    constexpr std::int64_t most = 400LL * 366 * 86400;
    const std::int64_t shift = static_cast<std::int64_t>(hash % (2 * most + 1)) - most;
    CheckCopies(lines, shift);
    return 0;
}
