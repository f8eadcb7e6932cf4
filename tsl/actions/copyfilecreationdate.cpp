/*
 * Turns the chosen source (a file time, the file name, the GPS tags or the digitized date) into
 * the text that the base class writes as capture date. ComputeNewDateText checks the file type,
 * then either hands over to NameDateText or TagDateText, which meet in NewDateText, or reads the
 * file times itself. Each path ends in FormatZonedDateText, with the fields first moved to the
 * chosen zone where the source is a moment and not a wall-clock time. The list adapter below shows
 * the same result in the grid, going through the executor it was made for.
 */
#include "copyfilecreationdate.h"

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <QDateTime>

#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/filenamedate.h"

namespace {
namespace filecreation {

constexpr const char* SectionName = "CopyFileCreationDateFileList";
constexpr std::array<ColumnSpec, 5> Columns{{
    {"Name", NameColumnWidth},
    {"Taken on", DateColumnWidth},
    {"Created or Modified", DateColumnWidth},
    {ActionText::NewDateColumn, DateColumnWidth},
    {"", MessageColumnWidth},
}};
// The order must match Columns: GetCellText switches on the column's index, so a column moved in
// one place alone would show its text under another heading.
enum Column { NameColumn, TakenOnColumn, FileDateColumn, NewDateColumn, MessageColumn };

} // namespace filecreation

constexpr const char* NoNameDate = "The file name holds no date.";
constexpr const char* NoGpsDate = "The file holds no GPS date.";
constexpr const char* NoDigitizedDate = "The file holds no EXIF digitized date.";

// A date's fields moved by seconds, as if they were UTC (no change of offset between);
// false when the result leaves the years 100 to 9999.
bool MoveFields(COleDateTime::Fields& f, std::int64_t seconds) {
    // QDateTime carries the overflow through days, months and leap years: 2023-12-31 23:30:00
    // moved by 3600 becomes 2024-01-01 00:30:00. On failure f is left as it was.
    const QDateTime moved =
        QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), Qt::UTC)
            .addSecs(seconds);
    if (!moved.isValid() || moved.date().year() < 100 || moved.date().year() > 9999)
        return false;
    f = {moved.date().year(), moved.date().month(),  moved.date().day(),
         moved.time().hour(), moved.time().minute(), moved.time().second()};
    return true;
}

// An EXIF date text ("YYYY:MM:DD HH:MM:SS", text after the seconds ignored) as the capture
// date text, taken as UTC when utc: in local time, or with a zone as the moment's wall-clock
// time there. A date that is not UTC is a wall-clock time and stays as it is. nullopt when it
// names no moment.
std::optional<QByteArray> NewDateText(const std::string& text, bool utc,
                                      std::optional<std::int64_t> zone) {
    // Text in UTC is converted to local time by the parser when there is no zone. With a zone the
    // parser must leave it alone, or it would be moved twice: "2024:06:30 23:15:00" with zone 7200
    // stays as read here and becomes 2024-07-01 01:15:00 in MoveFields.
    const COleDateTime date = ParseExifDateTime(text, utc && !zone);
    COleDateTime::Fields fields;
    if (IsUnsetDate(date) || date.GetStatus() != COleDateTime::valid || !date.GetFields(fields))
        return std::nullopt;
    if (utc && zone && !MoveFields(fields, *zone))
        return std::nullopt;
    return FormatZonedDateText(fields, zone);
}

// Uses the name alone and never opens the file. The message is the same whether the name has no
// date or has one that names no moment, such as a 31st of February.
std::optional<QByteArray> NameDateText(const CFileDescriptor& file,
                                       std::optional<std::int64_t> zone, QString& message) {
    const std::optional<FileNameDate> found =
        DateFromFileName(file.GetName().toUtf8().toStdString());
    std::optional<QByteArray> text;
    if (found) {
        // The text takes the EXIF form so that NewDateText can parse it like a tag's value;
        // four-digit years give 19 characters and the closing zero.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d:%02d:%02d %02d:%02d:%02d", found->year,
                      found->month, found->day, found->hour, found->minute, found->second);
        text = NewDateText(buffer, found->utc, zone);
    }
    if (!text)
        message = QString::fromLatin1(NoNameDate);
    return text;
}

// The moment of the GPS fix (GPSDateStamp and GPSTimeStamp, in UTC) or the EXIF CreateDate.
std::optional<QByteArray> TagDateText(CFileDescriptor& file, bool gps,
                                      std::optional<std::int64_t> zone, QString& message) {
    // The "New date" cell waits for a run's reading rather than asking ExifTool itself.
    if (!file.MayAskExifTool())
        return std::nullopt;
    std::map<std::string, std::string> values;
    std::string error;
    const std::vector<std::string> tags =
        gps ? std::vector<std::string>{"-GPS:GPSDateStamp", "-GPS:GPSTimeStamp"}
            : std::vector<std::string>{"-ExifIFD:CreateDate"};
    // A failed reading is kept apart from a missing tag: here the message is the reader's error,
    // with a general text when that is empty, so that the user is not told that the file holds no
    // date.
    if (!ReadTagValues(file.GetPath(), tags, values, error)) {
        message = QString::fromStdString(error);
        if (message.isEmpty())
            message = QString::fromLatin1(ActionText::WriteFailed);
        return std::nullopt;
    }
    std::optional<QByteArray> text;
    if (gps) {
        const auto date = values.find("GPSDateStamp");
        const auto time = values.find("GPSTimeStamp");
        // Both tags are needed, since either alone names no moment. "2024:06:30" and "23:15:00"
        // join to "2024:06:30 23:15:00", which is then taken as UTC.
        if (date != values.end() && time != values.end()) {
            std::string joined = date->second;
            joined += ' ';
            joined += time->second;
            text = NewDateText(joined, true, zone);
        }
    } else if (const auto created = values.find("CreateDate"); created != values.end()) {
        // The digitized date is a wall-clock time, so utc is false: a zone is passed on to the
        // formatting but doesn't move the hours.
        text = NewDateText(created->second, false, zone);
    }
    if (!text)
        message = QString::fromLatin1(gps ? NoGpsDate : NoDigitizedDate);
    return text;
}

} // namespace

CCopyFileCreationDateExecute::CCopyFileCreationDateExecute(const DisplayList* files,
                                                           const Options& options)
    // The modified date copied stays the file's own: a write that moved it to the moment of
    // writing would destroy the date it copies, and a second run would copy that moment.
    : CCaptureDateExecute(files, options.agreed, options.source == DateSource::Modified),
      m_options(options) {}

CCopyFileCreationDateExecute::~CCopyFileCreationDateExecute() {
    RequestStop();
    WaitForWorker();
}

std::optional<QByteArray> CCopyFileCreationDateExecute::ComputeNewDateText(CFileDescriptor& file,
                                                                           QString& message) {
    // Tested before any source is read, so an unsupported type gives the same message whichever
    // source is chosen.
    if (!file.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    switch (m_options.source) {
    case DateSource::Name:
        return NameDateText(file, m_options.zoneSeconds, message);
    case DateSource::Gps:
    case DateSource::Digitized:
        return TagDateText(file, m_options.source == DateSource::Gps, m_options.zoneSeconds,
                           message);
    // These two leave the switch for the file-time code below; the other sources have returned by
    // then.
    case DateSource::Created:
    case DateSource::Modified:
        break;
    }
    COleDateTime created;
    COleDateTime accessed;
    COleDateTime modified;
    QString error;
    if (!ReadFileTimes(file.GetPath(), created, accessed, modified, error)) {
        message = error;
        return std::nullopt;
    }
    // One call reads all the times, and the source picks between two of them; the last-access time
    // is not used.
    const COleDateTime& date = m_options.source == DateSource::Modified ? modified : created;
    if (date.GetStatus() == COleDateTime::null) {
        message = QString::fromLatin1(ActionText::NoCreationDate);
        return std::nullopt;
    }
    COleDateTime::Fields fields;
    if (!date.GetFields(fields)) {
        message = QString::fromLatin1(ActionText::DateOutOfRange);
        return std::nullopt;
    }
    if (m_options.zoneSeconds) {
        // The file time's moment, as the wall-clock time in the zone.
        const QDateTime local(QDate(fields.year, fields.month, fields.day),
                              QTime(fields.hour, fields.minute, fields.second), Qt::LocalTime);
        // Local time is first taken back to UTC, then moved to the zone. At an offset of 7200 with
        // zone 32400 the move is -7200 + 32400 = 25200 seconds, so 10:00 becomes 17:00. The offset
        // is the one in force on that date, so summer time is counted for the file's date and not
        // for today.
        const std::int64_t toUtc = -static_cast<std::int64_t>(local.offsetFromUtc());
        if (!local.isValid() || !MoveFields(fields, toUtc + *m_options.zoneSeconds)) {
            message = QString::fromLatin1(ActionText::DateOutOfRange);
            return std::nullopt;
        }
    }
    // Without a zone the fields are still the local time that ReadFileTimes gave.
    return FormatZonedDateText(fields, m_options.zoneSeconds);
}

std::unique_ptr<CVirtualFileListParent> CCopyFileCreationDateExecute::CreateFileListParent() {
    return std::make_unique<CCopyFileCreationDateFileListParent>(this);
}

QString CCopyFileCreationDateFileListParent::GetSectionName() const {
    return QString::fromLatin1(filecreation::SectionName);
}

QString CCopyFileCreationDateFileListParent::GetCellText(int row, int column) {
    CFileDescriptor* record = RowRecord(row);
    if (!record)
        return {};
    // The cast needs an adapter made for this executor class, as CreateFileListParent makes it.
    const auto* executor = static_cast<const CCopyFileCreationDateExecute*>(m_executor);
    switch (column) {
    case filecreation::NameColumn:
        return record->GetName();
    case filecreation::TakenOnColumn:
        return CaptureDateCellText(*record, false);
    case filecreation::FileDateColumn: {
        using Source = CCopyFileCreationDateExecute::DateSource;
        const Source source = executor->GetOptions().source;
        // For a date from the name or a tag there is no file date being copied, so the cell stays
        // empty and the result shows under the new date alone.
        if (source != Source::Created && source != Source::Modified)
            return {};
        const COleDateTime date =
            source == Source::Modified ? record->GetModifiedDate() : record->GetCreatedDate();
        return IsUnsetDate(date) ? QString() : FormatCellDate(date);
    }
    case filecreation::NewDateColumn:
        return NewDateCellText(*m_executor, *record);
    case filecreation::MessageColumn:
        return MessageText(*record);
    default:
        return {};
    }
}

void CCopyFileCreationDateFileListParent::SetupColumns(IFileListGrid& grid) {
    SetupColumnsOf(grid, filecreation::Columns);
}
