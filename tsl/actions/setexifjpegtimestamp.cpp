/*
 * Computes, for each image, the capture-date text that puts a chosen date, time of day or both in
 * place of its own, and supplies the grid that lists the files. The constructor numbers the
 * eligible files once, and ComputeNewDateText later turns a file's number into an offset from the
 * chosen date. PrepareRecords hands the same computation to the batch that writes dates in place,
 * so both routes yield the same text. Options and places stay fixed after construction, which lets
 * the worker and the grid read them without a lock.
 */
#include "setexifjpegtimestamp.h"

#include <array>

#include <QDateTime>

#include "tsl/main/filedescriptor.h"

namespace {
namespace setjpeg {

constexpr const char* SectionName = "SetJPEGExifFileList";
constexpr std::array<ColumnSpec, 4> Columns{{
    {"Name", NameColumnWidth},
    {"Taken on", DateColumnWidth},
    {ActionText::NewDateColumn, DateColumnWidth},
    {"", MessageColumnWidth},
}};
// The values index the entries of Columns, so both must keep the same order.
enum Column { NameColumn, TakenOnColumn, NewDateColumn, MessageColumn };

} // namespace setjpeg
} // namespace

CSetJPEGExifExecute::CSetJPEGExifExecute(const DisplayList* files, const Options& options)
    : CCaptureDateExecute(files, options.agreed, options.keepModified), m_options(options) {
    if (!files || m_options.stepSeconds == 0)
        return;
    std::int64_t place = 0;
    // Numbers follow list order and skip files left out. A path listed twice keeps its first
    // number, though the second listing still uses one up.
    for (const std::unique_ptr<CFileDescriptor>& record : *files)
        if (record && !record->IsLeftAlone() && record->IsCaptureDateType())
            m_places.emplace(record->GetPath(), place++);
}

CSetJPEGExifExecute::~CSetJPEGExifExecute() {
    // The stop request comes first, or the wait would last for the whole run. Both must happen
    // here, while m_options and m_places still exist for the worker.
    RequestStop();
    WaitForWorker();
}

std::optional<QByteArray> CSetJPEGExifExecute::ComputeNewDateText(CFileDescriptor& file,
                                                                  QString& message) {
    if (!file.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    COleDateTime::Fields chosen;
    if (!m_options.chosen.GetFields(chosen)) {
        message = QString::fromLatin1(SetExifText::InvalidDate);
        return std::nullopt;
    }
    COleDateTime::Fields result = chosen;
    if (!(m_options.changeDate && m_options.changeTime)) {
        const COleDateTime taken = file.GetCaptureDate(false);
        COleDateTime::Fields own;
        if (IsUnsetDate(taken) || !taken.GetFields(own)) {
            message = NoCaptureDateMessage(file);
            return std::nullopt;
        }
        // The file's own fields are the base, and only the chosen part replaces them. With
        // 2010:05:06 14:25:37 in the file and 2015:01:02 08:30 chosen, date only gives 2015:01:02
        // 14:25:00 and time only gives 2010:05:06 08:30:00.
        result = own;
        if (m_options.changeDate) {
            result.year = chosen.year;
            result.month = chosen.month;
            result.day = chosen.day;
        }
        if (m_options.changeTime) {
            result.hour = chosen.hour;
            result.minute = chosen.minute;
        }
    }
    result.second = 0;
    if (m_options.stepSeconds != 0) {
        // Counted on the clock's face, as the fields read: no zone's change of offset between.
        const auto found = m_places.find(file.GetPath());
        // A path without a number counts as the first file and gets the date with no step added.
        const std::int64_t place = found == m_places.end() ? 0 : found->second;
        const QDateTime start(QDate(result.year, result.month, result.day),
                              QTime(result.hour, result.minute, 0), Qt::UTC);
        // Steps carry into the minute, hour and day: from 23:59:00, place 3 with a step of 30
        // seconds gives 00:00:30 on the next day.
        const QDateTime stepped = start.addSecs(place * m_options.stepSeconds);
        const QDate day = stepped.date();
        if (!stepped.isValid() || day.year() < 100 || day.year() > 9999) {
            message = QString::fromLatin1(ActionText::DateOutOfRange);
            return std::nullopt;
        }
        result.year = day.year();
        result.month = day.month();
        result.day = day.day();
        result.hour = stepped.time().hour();
        result.minute = stepped.time().minute();
        result.second = stepped.time().second();
    }
    return FormatZonedDateText(result, m_options.zoneSeconds);
}

std::optional<QString> CSetJPEGExifExecute::StartRefusal() const {
    if (m_options.chosen.GetStatus() != COleDateTime::valid)
        return QString::fromLatin1(SetExifText::InvalidDate);
    // ComputeNewDateText does not test for this case: with neither part chosen it would return the
    // file's own date with its seconds set to 00.
    if (!m_options.changeDate && !m_options.changeTime)
        return QString::fromLatin1(SetExifText::NoPartChosen);
    return std::nullopt;
}

std::unique_ptr<CVirtualFileListParent> CSetJPEGExifExecute::CreateFileListParent() {
    return std::make_unique<CSetJPEGExifFileListParent>(this);
}

QString CSetJPEGExifFileListParent::GetSectionName() const {
    return QString::fromLatin1(setjpeg::SectionName);
}

QString CSetJPEGExifFileListParent::GetCellText(int row, int column) {
    CFileDescriptor* record = RowRecord(row);
    if (!record)
        return {};
    switch (column) {
    case setjpeg::NameColumn:
        return record->GetName();
    case setjpeg::TakenOnColumn:
        return CaptureDateCellText(*record, false);
    case setjpeg::NewDateColumn:
        return NewDateCellText(*m_executor, *record);
    case setjpeg::MessageColumn:
        return MessageText(*record);
    default:
        return {};
    }
}

void CSetJPEGExifFileListParent::SetupColumns(IFileListGrid& grid) {
    SetupColumnsOf(grid, setjpeg::Columns);
}

void CSetJPEGExifExecute::PrepareRecords(std::span<CFileDescriptor* const> records) {
    // Only a date or only a time keeps the rest of each file's own capture date, which is read
    // for every file; a whole date and time needs only the dates read in place, to write them
    // so.
    const bool whole = m_options.changeDate && m_options.changeTime;
    const std::vector<CaptureDateAhead> dates = ReadCaptureDatesAhead(records, false, whole);
    WriteInPlaceAhead(
        dates, ShiftSeconds(),
        [this](CFileDescriptor& file) {
            // The reason for a refusal is dropped here; only the missing text tells the batch that
            // there is no new date.
            QString message;
            return ComputeNewDateText(file, message);
        },
        KeepsModifiedDates());
}
