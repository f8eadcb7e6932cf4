#include "datecopies.h"

#include <algorithm>
#include <cstdio>

#include <QRegularExpression>
#include <QString>

#include "platform/filetime.h"

namespace {

constexpr char DateTimeOriginal[] = "DateTimeOriginal";

// The tags read, each in every group that holds it. "DateTime" is XMP tiff:DateTime (EXIF's
// own tag of that number is ModifyDate); SonyDateTime and PanasonicDateTime are the maker
// notes' copies of the camera's clock that ExifTool writes.
constexpr const char* ReadTags[] = {"DateTimeOriginal",
                                    "CreateDate",
                                    "DateTimeDigitized",
                                    "ModifyDate",
                                    "DateTime",
                                    "DateCreated",
                                    "TimeCreated",
                                    "DigitalCreationDate",
                                    "DigitalCreationTime",
                                    "TrackCreateDate",
                                    "MediaCreateDate",
                                    "TrackModifyDate",
                                    "MediaModifyDate",
                                    "CreationDate",
                                    "SonyDateTime",
                                    "PanasonicDateTime",
                                    "OffsetTimeOriginal",
                                    "OffsetTimeDigitized",
                                    "OffsetTime"};

bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

bool IsExifGroup(const std::string& group) {
    return StartsWith(group, "IFD") || group == "ExifIFD" || StartsWith(group, "SubIFD");
}

bool IsXmpGroup(const std::string& group) {
    return StartsWith(group, "XMP");
}

bool IsQuickTimeUtcGroup(const std::string& group) {
    return group == "QuickTime" || StartsWith(group, "Track");
}

// The groups of the standard places; a group outside them is a maker note's.
bool IsStandardGroup(const std::string& group) {
    return IsExifGroup(group) || IsXmpGroup(group) || group == "IPTC" ||
           IsQuickTimeUtcGroup(group) || group == "Keys" || group == "UserData" ||
           group == "ItemList" || StartsWith(group, "PNG") || group == "RIFF";
}

struct Kind {
    DateRole role;
    int rank;
};

// The role of a copy and its rank for the shown date (-1: never shown).
Kind KindOf(const DateCopy& copy) {
    const std::string& g = copy.group;
    const std::string& t = copy.tag;
    const bool standard = IsStandardGroup(g);
    if (!standard)
        return t == DateTimeOriginal || t == "SonyDateTime" || t == "PanasonicDateTime"
                   ? Kind{DateRole::MakerNote, -1}
                   : Kind{DateRole::None, -1};
    if (t == DateTimeOriginal)
        return {DateRole::Capture, IsExifGroup(g) ? 0 : IsXmpGroup(g) ? 1 : 2};
    if (t == "CreationDate")
        return {DateRole::Capture, 3};
    if (t == "DateCreated")
        return {DateRole::Capture, g == "IPTC" ? 5 : 4};
    if (t == "MediaCreateDate")
        return {DateRole::Capture, 6};
    if (t == "TrackCreateDate")
        return {DateRole::Capture, 7};
    if (t == "CreateDate")
        return IsQuickTimeUtcGroup(g) ? Kind{DateRole::Capture, 8}
                                      : Kind{DateRole::Digitized, IsExifGroup(g) ? 9 : 10};
    if (t == "DateTimeDigitized")
        return {DateRole::Digitized, 10};
    if (t == "DigitalCreationDate")
        return {DateRole::Digitized, 11};
    if (t == "ModifyDate" || t == "DateTime" || t == "TrackModifyDate" || t == "MediaModifyDate")
        return {DateRole::Modify, -1};
    return {DateRole::None, -1};
}

// The EXIF offset tag that gives the zone of an EXIF date.
const char* OffsetTagOf(const std::string& tag) {
    if (tag == DateTimeOriginal)
        return "OffsetTimeOriginal";
    if (tag == "CreateDate")
        return "OffsetTimeDigitized";
    if (tag == "ModifyDate")
        return "OffsetTime";
    return nullptr;
}

// The IPTC tag of the time of day that completes a date.
const char* IptcTimeTagOf(const std::string& tag) {
    if (tag == "DateCreated")
        return "TimeCreated";
    if (tag == "DigitalCreationDate")
        return "DigitalCreationTime";
    return nullptr;
}

std::optional<std::int64_t> ParseOffset(const QString& zone) {
    if (zone.isEmpty())
        return std::nullopt;
    if (zone == QLatin1String("Z"))
        return 0;
    const std::int64_t sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    const int hours = zone.mid(1, 2).toInt();
    const int minutes = zone.mid(4, 2).toInt();
    // No clock is a day or more off UTC, and an hour has 60 minutes.
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The date of a count of days since 1970-01-01 (DaysFromCivil backwards).
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Seconds since 1970 of the date's fields, as if they were UTC.
std::int64_t FieldSeconds(const CopyDate& date) {
    return DaysFromCivil(date.year, date.month, date.day) * 86400 + date.hour * 3600 +
           date.minute * 60 + date.second;
}

// The date moved by seconds, calendar arithmetic exact to the second; nullopt outside the
// years 1 to 9999.
std::optional<CopyDate> ShiftCopyDate(CopyDate date, std::int64_t seconds) {
    const std::int64_t at = FieldSeconds(date) + seconds;
    const std::int64_t days = at >= 0 ? at / 86400 : (at - 86399) / 86400;
    const std::int64_t rest = at - days * 86400;
    std::int64_t year = 0;
    CivilFromDays(days, year, date.month, date.day);
    if (year < 1 || year > 9999)
        return std::nullopt;
    date.year = static_cast<int>(year);
    date.hour = static_cast<int>(rest / 3600);
    date.minute = static_cast<int>(rest % 3600 / 60);
    date.second = static_cast<int>(rest % 60);
    return date;
}

// A local moment's offset from UTC, by the offset in force at that local date.
std::optional<std::int64_t> LocalOffsetOf(const CopyDate& local) {
    const COleDateTime date(local.year, local.month, local.day, local.hour, local.minute,
                            local.second);
    if (date.GetStatus() != COleDateTime::valid)
        return std::nullopt;
    return platform::UtcOffsetAt(date);
}

std::string Two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string IptcDateText(const CopyDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d", date.year, date.month, date.day);
    return text;
}

// IPTC's time of day always names its zone: ExifTool would add the computer's own otherwise.
std::string IptcTimeText(const CopyDate& date) {
    return Two(date.hour) + ":" + Two(date.minute) + ":" + Two(date.second) +
           platform::UtcOffsetText(date.offset.value_or(0));
}

CopyAssignment Assignment(const DateCopy& copy, const std::string& value) {
    return {copy.group, copy.tag, value};
}

// The assignments that give a stored date the new date.
void AssignDate(const std::vector<DateCopy>& copies, const StoredDate& stored, const CopyDate& date,
                std::vector<CopyAssignment>& assignments) {
    const DateCopy& copy = copies[stored.copy];
    if (const char* timeTag = IptcTimeTagOf(copy.tag); timeTag && copy.group == "IPTC") {
        assignments.push_back(Assignment(copy, IptcDateText(date)));
        if (stored.timeCopy)
            assignments.push_back(Assignment(copies[*stored.timeCopy], IptcTimeText(date)));
        return;
    }
    assignments.push_back(Assignment(copy, FormatCopyDate(date)));
}

// The new date of a copy that gets the local moment: the moment in the copy's own zone.
std::optional<CopyDate> MomentInZoneOf(const CopyDate& local, const std::optional<CopyDate>& old,
                                       bool quickTimeUtc) {
    CopyDate value = local;
    value.fraction.clear();
    value.zone.clear();
    value.offset.reset();
    std::optional<std::int64_t> offset;
    if (quickTimeUtc)
        offset = 0;
    else if (old && old->offset)
        offset = old->offset;
    if (!offset)
        return value;
    const std::optional<std::int64_t> localOffset = LocalOffsetOf(local);
    if (!localOffset)
        return std::nullopt;
    std::optional<CopyDate> moved = ShiftCopyDate(value, *offset - *localOffset);
    if (!moved)
        return std::nullopt;
    moved->offset = offset;
    if (old && !quickTimeUtc)
        moved->zone = old->zone;
    return moved;
}

// How a copy keeps the zone of its date: not at all (it is taken as local time), in an EXIF
// offset tag beside it, in its own text, or as UTC (QuickTime).
enum class ZoneKeeping { None, ExifTag, Text, Utc };

ZoneKeeping ZoneKeepingOf(const DateCopy& copy, const std::optional<CopyDate>& old) {
    if (IsQuickTimeUtcGroup(copy.group))
        return ZoneKeeping::Utc;
    if (IsExifGroup(copy.group))
        return OffsetTagOf(copy.tag) ? ZoneKeeping::ExifTag : ZoneKeeping::None;
    if (IsXmpGroup(copy.group) || copy.group == "Keys" || copy.group == "IPTC" ||
        (old && !old->zone.empty()))
        return ZoneKeeping::Text;
    return ZoneKeeping::None;
}

// A wall-clock date of the copy said to be in zone: as the copy keeps it.
std::optional<CopyDate> InZone(CopyDate date, ZoneKeeping keeping, std::int64_t zone) {
    switch (keeping) {
    case ZoneKeeping::None:
        return date;
    case ZoneKeeping::ExifTag:
        date.zone.clear();
        date.offset = zone;
        return date;
    case ZoneKeeping::Text:
        date.zone = ZoneText(zone);
        date.offset = zone;
        return date;
    case ZoneKeeping::Utc: {
        std::optional<CopyDate> utc = ShiftCopyDate(date, -zone);
        if (utc) {
            utc->zone.clear();
            utc->offset = 0;
        }
        return utc;
    }
    }
    return date;
}

// The computer's offset from UTC at a UTC moment.
std::optional<std::int64_t> LocalOffsetAtUtc(const CopyDate& utc) {
    const std::optional<COleDateTime> local = platform::UtcDateToLocalDate(
        COleDateTime(utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second));
    COleDateTime::Fields f;
    if (!local || !local->GetFields(f))
        return std::nullopt;
    CopyDate fields;
    fields.year = f.year;
    fields.month = f.month;
    fields.day = f.day;
    fields.hour = f.hour;
    fields.minute = f.minute;
    fields.second = f.second;
    return FieldSeconds(fields) - FieldSeconds(utc);
}

// The zone the file's capture date names outside QuickTime's UTC dates: that of the first
// copy, in the order of the shown date, that names one.
std::optional<std::int64_t> FileZoneOf(const std::vector<DateCopy>& copies,
                                       const std::vector<StoredDate>& dates) {
    const StoredDate* best = nullptr;
    for (const StoredDate& d : dates)
        if (d.rank >= 0 && d.date && d.date->offset && !IsQuickTimeUtcGroup(copies[d.copy].group) &&
            (!best || d.rank < best->rank))
            best = &d;
    return best ? best->date->offset : std::nullopt;
}

// A QuickTime UTC date as the wall-clock time it stands for: its moment in the file's zone,
// or the computer's.
std::optional<CopyDate> UtcWallClock(const CopyDate& utc, std::optional<std::int64_t> fileZone) {
    const std::optional<std::int64_t> offset = fileZone ? fileZone : LocalOffsetAtUtc(utc);
    if (!offset)
        return std::nullopt;
    std::optional<CopyDate> wall = ShiftCopyDate(utc, *offset);
    if (wall)
        wall->offset.reset();
    return wall;
}

// The EXIF offset tags that give the dates moved or set the zone: one each, in the group
// that holds it already or in the EXIF IFD.
void AddOffsetAssignment(const std::vector<DateCopy>& copies, const char* offsetTag,
                         std::int64_t zone, std::vector<CopyAssignment>& offsets) {
    if (std::any_of(offsets.begin(), offsets.end(),
                    [&](const CopyAssignment& a) { return a.tag == offsetTag; }))
        return;
    std::string group = "ExifIFD";
    for (const DateCopy& copy : copies)
        if (IsExifGroup(copy.group) && copy.tag == offsetTag)
            group = copy.group;
    offsets.push_back({group, offsetTag, ZoneText(zone)});
}

} // namespace

std::optional<std::int64_t> ParseZoneText(const std::string& text) {
    if (text == "Z")
        return 0;
    static const QRegularExpression form(QStringLiteral("^([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(2).toInt();
    const int minutes = match.captured(3).toInt();
    if (hours > 14 || minutes > 59 || (hours == 14 && minutes > 0))
        return std::nullopt;
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return match.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

std::string ZoneText(std::int64_t seconds) {
    return platform::UtcOffsetText(seconds);
}

std::pair<QByteArray, std::optional<std::int64_t>> SplitZonedDateText(const QByteArray& text) {
    // "YYYY:MM:DD HH:MM:SS" is 19 characters; a zone "+HH:MM" follows it directly.
    constexpr qsizetype plain = 19;
    if (text.size() != plain + 6)
        return {text, std::nullopt};
    const std::optional<std::int64_t> zone = ParseZoneText(text.mid(plain).toStdString());
    if (!zone)
        return {text, std::nullopt};
    return {text.left(plain), zone};
}

const std::vector<std::string>& DateCopyReadOptions() {
    static const std::vector<std::string> options = [] {
        std::vector<std::string> o{"-s", "-a", "-G1", "-e"};
        for (const char* tag : ReadTags)
            o.push_back(std::string("-") + tag);
        return o;
    }();
    return options;
}

std::optional<CopyDate> ParseCopyDate(const std::string& text) {
    // \z, not $: the text is the copy's whole text, without a line feed after it.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) "
                       "(\\d{2}):(\\d{2})(?::(\\d{2}))?(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})?\\z"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    CopyDate date;
    date.year = match.captured(1).toInt();
    date.month = match.captured(2).toInt();
    date.day = match.captured(3).toInt();
    date.hour = match.captured(4).toInt();
    date.minute = match.captured(5).toInt();
    date.hasSeconds = match.hasCaptured(6);
    date.second = date.hasSeconds ? match.captured(6).toInt() : 0;
    date.fraction = match.captured(7).toStdString();
    date.zone = match.captured(8).toStdString();
    date.offset = ParseOffset(match.captured(8));
    if (!date.zone.empty() && !date.offset)
        return std::nullopt;
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > DaysInMonth(date.year, date.month) || date.hour > 23 || date.minute > 59 ||
        date.second > 59)
        return std::nullopt;
    return date;
}

std::string FormatCopyDate(const CopyDate& date) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d", date.year, date.month, date.day,
                  date.hour, date.minute);
    std::string result = text;
    if (date.hasSeconds || date.second != 0 || !date.fraction.empty()) {
        result += ':';
        result += Two(date.second);
    }
    return result + date.fraction + date.zone;
}

std::vector<StoredDate> StoredDates(const std::vector<DateCopy>& copies) {
    const auto find = [&copies](const std::string& group,
                                const char* tag) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < copies.size(); ++i)
            if (copies[i].group == group && copies[i].tag == tag)
                return i;
        return std::nullopt;
    };
    // EXIF keeps the zones of its dates in tags of their own, in the EXIF IFD.
    const auto exifOffset = [&](const char* offsetTag) -> std::optional<std::int64_t> {
        for (const DateCopy& copy : copies)
            if (IsExifGroup(copy.group) && copy.tag == offsetTag) {
                static const QRegularExpression form(QStringLiteral("^[+-]\\d{2}:\\d{2}\\z"));
                const QString text = QString::fromStdString(copy.text);
                if (form.match(text).hasMatch())
                    return ParseOffset(text);
            }
        return std::nullopt;
    };
    std::vector<StoredDate> dates;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const DateCopy& copy = copies[i];
        const Kind kind = KindOf(copy);
        if (kind.role == DateRole::None)
            continue;
        StoredDate stored;
        stored.role = kind.role;
        stored.rank = kind.rank;
        stored.copy = i;
        std::string text = copy.text;
        if (const char* timeTag = IptcTimeTagOf(copy.tag); timeTag && copy.group == "IPTC") {
            // "2014:07:04" and "10:00:00+02:00": one date; without a time, its midnight.
            stored.timeCopy = find(copy.group, timeTag);
            text += " " + (stored.timeCopy ? copies[*stored.timeCopy].text : "00:00:00");
        }
        stored.date = ParseCopyDate(text);
        if (stored.date && IsQuickTimeUtcGroup(copy.group))
            stored.date->offset = 0;
        else if (stored.date && IsExifGroup(copy.group) && stored.date->zone.empty())
            if (const char* offsetTag = OffsetTagOf(copy.tag))
                stored.date->offset = exifOffset(offsetTag);
        dates.push_back(stored);
    }
    return dates;
}

std::optional<std::size_t> ShownDate(const std::vector<StoredDate>& dates) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const StoredDate& d = dates[i];
        // A DateTimeOriginal decides even when it names no moment.
        if (d.rank < 0 || (!d.date && d.rank > 2))
            continue;
        if (!best || d.rank < dates[*best].rank)
            best = i;
    }
    return best;
}

COleDateTime LocalDateOf(const CopyDate& date, bool utcToLocal) {
    COleDateTime fields(date.year, date.month, date.day, date.hour, date.minute, date.second);
    if (fields.GetStatus() != COleDateTime::valid)
        return fields;
    if (!date.offset && !utcToLocal)
        return fields;
    const std::optional<CopyDate> utc = ShiftCopyDate(date, -date.offset.value_or(0));
    if (!utc)
        return COleDateTime(0.0, COleDateTime::invalid);
    const std::optional<COleDateTime> local = platform::UtcDateToLocalDate(
        COleDateTime(utc->year, utc->month, utc->day, utc->hour, utc->minute, utc->second));
    return local ? *local : COleDateTime(0.0, COleDateTime::invalid);
}

std::optional<COleDateTime> ShownWallClock(const std::vector<DateCopy>& copies) {
    const std::vector<StoredDate> dates = StoredDates(copies);
    const std::optional<std::size_t> shown = ShownDate(dates);
    if (!shown || !dates[*shown].date)
        return std::nullopt;
    std::optional<CopyDate> wall = dates[*shown].date;
    if (IsQuickTimeUtcGroup(copies[dates[*shown].copy].group))
        wall = UtcWallClock(*wall, FileZoneOf(copies, dates));
    if (!wall)
        return std::nullopt;
    return COleDateTime(wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second);
}

bool SameMoment(const CopyDate& a, const CopyDate& b) {
    if (a.offset && b.offset)
        return FieldSeconds(a) - *a.offset == FieldSeconds(b) - *b.offset;
    return FieldSeconds(a) == FieldSeconds(b);
}

std::optional<std::vector<CopyAssignment>>
CaptureDateAssignments(const std::vector<DateCopy>& copies, const CaptureDateChange& change,
                       std::string& error) {
    const std::vector<StoredDate> dates = StoredDates(copies);
    std::vector<CopyAssignment> assignments;
    // The EXIF offset tags a zone sets, written after the dates.
    std::vector<CopyAssignment> offsets;
    const auto sayZone = [&](const StoredDate& stored,
                             const CopyDate& wallClock) -> std::optional<CopyDate> {
        const DateCopy& copy = copies[stored.copy];
        const ZoneKeeping keeping = ZoneKeepingOf(copy, stored.date);
        if (keeping == ZoneKeeping::ExifTag)
            AddOffsetAssignment(copies, OffsetTagOf(copy.tag), *change.zone, offsets);
        return InZone(wallClock, keeping, *change.zone);
    };
    if (change.shiftSeconds) {
        const std::optional<std::int64_t> fileZone = FileZoneOf(copies, dates);
        const auto isCopy = [](const StoredDate& d) {
            return d.role == DateRole::Capture || d.role == DateRole::Digitized;
        };
        bool moved = false;
        for (const StoredDate& stored : dates) {
            if (!stored.date)
                continue;
            // A modify date moves where the camera's clock wrote it with the capture date.
            if (!isCopy(stored) &&
                std::none_of(dates.begin(), dates.end(), [&](const StoredDate& other) {
                    return isCopy(other) && other.date && SameMoment(*other.date, *stored.date);
                }))
                continue;
            std::optional<CopyDate> from = stored.date;
            if (change.zone && IsQuickTimeUtcGroup(copies[stored.copy].group))
                from = UtcWallClock(*from, fileZone);
            std::optional<CopyDate> date =
                from ? ShiftCopyDate(*from, *change.shiftSeconds) : std::nullopt;
            if (date && change.zone)
                date = sayZone(stored, *date);
            if (!date) {
                error = "The new date of the copy in " + copies[stored.copy].group +
                        " lies outside the supported range.";
                return std::nullopt;
            }
            AssignDate(copies, stored, *date, assignments);
            moved = moved || isCopy(stored);
        }
        if (!moved) {
            error = "The file holds no capture date that could be shifted.";
            return std::nullopt;
        }
        assignments.insert(assignments.end(), offsets.begin(), offsets.end());
        return assignments;
    }

    std::optional<CopyDate> moment = ParseCopyDate(change.moment.toStdString());
    if (!moment || !moment->zone.empty() || !moment->fraction.empty()) {
        error = "Not a date: " + change.moment.toStdString();
        return std::nullopt;
    }
    bool stillCopy = false;
    bool quickTime = false;
    for (const StoredDate& stored : dates) {
        if (stored.role != DateRole::Capture)
            continue;
        const DateCopy& copy = copies[stored.copy];
        const bool utc = IsQuickTimeUtcGroup(copy.group);
        std::optional<CopyDate> old = stored.date;
        if (!old && !utc && copy.group == "IPTC" && stored.timeCopy)
            // A time without a date: the zone is still the time's.
            old = ParseCopyDate("2000:01:01 " + copies[*stored.timeCopy].text);
        std::optional<CopyDate> value =
            change.zone ? sayZone(stored, *moment) : MomentInZoneOf(*moment, old, utc);
        if (!value) {
            error = "The date has no UTC moment for the copy in " + copy.group + ".";
            return std::nullopt;
        }
        if (copy.group == "IPTC" && !stored.timeCopy) {
            // IPTC's date without its time gets both: the moment, in local time.
            value = MomentInZoneOf(*moment, std::nullopt, false);
            const std::optional<std::int64_t> offset =
                change.zone ? change.zone : LocalOffsetOf(*moment);
            value->offset = offset.value_or(0);
            assignments.push_back(Assignment(copy, IptcDateText(*value)));
            assignments.push_back({copy.group, "TimeCreated", IptcTimeText(*value)});
            stillCopy = true;
            continue;
        }
        AssignDate(copies, stored, *value, assignments);
        quickTime = quickTime || utc;
        stillCopy = stillCopy || copy.tag == DateTimeOriginal || copy.tag == "DateCreated";
    }
    // A movie's new DateTimeOriginal names its offset, as its QuickTime dates are UTC.
    // (The moment is checked above, so the assignment never is an empty one, which would
    // delete the tag.)
    if (!stillCopy) {
        std::string text = change.moment.toStdString();
        if (quickTime && change.zone) {
            text += ZoneText(*change.zone);
        } else if (change.zone) {
            // Where ExifTool puts the new date, EXIF, the zone goes beside it.
            offsets.insert(offsets.begin(), {{}, "OffsetTimeOriginal", ZoneText(*change.zone)});
        } else if (quickTime) {
            const std::optional<std::int64_t> offset = LocalOffsetOf(*moment);
            if (!offset) {
                error = "The date has no UTC moment for the QuickTime dates.";
                return std::nullopt;
            }
            text += platform::UtcOffsetText(*offset);
        }
        assignments.insert(assignments.begin(), {{}, DateTimeOriginal, text});
    }
    assignments.insert(assignments.end(), offsets.begin(), offsets.end());
    return assignments;
}

std::vector<CopyAssignment> RestoringAssignments(const std::vector<DateCopy>& now,
                                                 const std::vector<DateCopy>& wanted) {
    std::vector<CopyAssignment> assignments;
    // A QuickTime date of zero (shown "0000:00:00 00:00:00": the movie keeps no date there)
    // is written back as zero, which is what ExifTool writes when such a date, which can't
    // be taken out, is deleted.
    for (const DateCopy& copy : wanted)
        assignments.push_back(
            Assignment(copy, IsQuickTimeUtcGroup(copy.group) && copy.text == "0000:00:00 00:00:00"
                                 ? std::string()
                                 : copy.text));
    for (const DateCopy& copy : now) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const DateCopy& w) {
            return w.group == copy.group && w.tag == copy.tag;
        });
        if (!kept)
            assignments.push_back(Assignment(copy, {}));
    }
    return assignments;
}

std::vector<DateCopy> IntendedCopies(const std::vector<DateCopy>& copies,
                                     const std::vector<CopyAssignment>& assignments) {
    std::vector<DateCopy> after = copies;
    for (const CopyAssignment& a : assignments) {
        if (a.group.empty())
            continue;
        const auto found = std::find_if(after.begin(), after.end(), [&](const DateCopy& copy) {
            return copy.group == a.group && copy.tag == a.tag;
        });
        if (found != after.end())
            found->text = a.text;
        else
            after.push_back({a.group, a.tag, a.text});
    }
    return after;
}

std::string UnusualCopiesChanged(const std::vector<CopyAssignment>& assignments) {
    std::string names;
    for (const CopyAssignment& a : assignments) {
        if (a.group.empty() || IsQuickTimeUtcGroup(a.group) ||
            (IsExifGroup(a.group) && a.tag == DateTimeOriginal))
            return {};
        if (StartsWith(a.tag, "OffsetTime"))
            continue; // beside a date already named

        if (!names.empty())
            names += ", ";
        names += a.group + " " + a.tag;
    }
    return names;
}
