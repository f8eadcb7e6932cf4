#include "actionsupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tsl/actions/celldatereader.h"
#include "tsl/metadata/runjournal.h"
#include "tsl/actions/execute.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/sidecars.h"

namespace {

constexpr const char* CellDatePattern = "%m/%d/%Y %I:%M:%S %p";

bool IsJpegPath(const QString& path) {
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

} // namespace

QByteArray FormatExifDateText(const COleDateTime::Fields& f) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return QByteArray(text);
}

QByteArray FormatZonedDateText(const COleDateTime::Fields& fields,
                               std::optional<std::int64_t> zone) {
    QByteArray text = FormatExifDateText(fields);
    if (zone)
        text += QByteArray::fromStdString(ZoneText(*zone));
    return text;
}

QString FormatCellDate(const COleDateTime& date) {
    return date.Format(CellDatePattern);
}

int WidestCellDateWidth(const IFileListGrid& grid) {
    // Digits of every shape, both halves of the day; most fonts give digits one width.
    static const int samples[][6] = {{2028, 12, 28, 8, 58, 58},  {2028, 12, 28, 20, 58, 58},
                                     {2000, 10, 30, 10, 0, 0},   {2000, 10, 30, 22, 0, 0},
                                     {2011, 11, 11, 11, 11, 11}, {2011, 11, 11, 23, 11, 11},
                                     {1999, 9, 9, 9, 49, 49},    {2066, 6, 6, 18, 46, 46}};
    int widest = 0;
    for (const auto& s : samples)
        widest = std::max(widest, grid.CellTextWidth(FormatCellDate(
                                      COleDateTime(s[0], s[1], s[2], s[3], s[4], s[5]))));
    return widest;
}

QString NoCaptureDateMessage(const CFileDescriptor& file) {
    // A file that can't be looked at (a path too long, a folder that can't be searched) says
    // why rather than that its date could not be read.
    if (!platform::GetFileAttributes(file.GetPath()))
        return errno == ENOENT ? QString::fromLatin1(ActionText::FileNotFound)
                               : SystemErrorText(errno);
    if (!file.CaptureDateFailure().isEmpty())
        return file.CaptureDateFailure();
    return QString::fromLatin1(ActionText::NoValidCaptureDate);
}

bool WriteCaptureDate(CFileDescriptor& file, const NewDateText& compute,
                      std::optional<std::int32_t> shiftSeconds, bool keepModified) {
    QString reason;
    // The reasons that need no lock come first (a type without capture date, no date).
    std::optional<QByteArray> text = compute(file, reason);
    if (!text) {
        file.SetMessage(reason);
        return false;
    }
    int error = 0;
    const std::optional<PhotoLock> photo = PhotoLock::Acquire(file.GetPath(), true, error);
    if (!photo) {
        file.SetMessage(error == ENOENT ? QString::fromLatin1(ActionText::FileNotFound)
                                        : PhotoLock::ErrorText(error));
        return false;
    }
    if (file.HasCaptureDate() && file.CaptureDateStamp() != std::optional(photo->Stamp())) {
        file.ForgetCaptureDate();
        text = compute(file, reason);
        if (!text) {
            file.SetMessage(reason);
            return false;
        }
    }
    QByteArray message;
    // A text with a zone after it names the zone of the new dates.
    const auto [moment, zone] = SplitZonedDateText(*text);
    const CaptureDateChange change{moment, shiftSeconds, zone};
    WriteFileTimes times;
    times.keepModified = keepModified;
    if (const auto& noted = file.TimesBeforeAction()) {
        times.accessedBefore =
            static_cast<std::int64_t>(noted->lastAccessExact.tv_sec) * 1'000'000'000 +
            noted->lastAccessExact.tv_nsec;
        times.accessedBeforeOf = noted->identity;
    }
    std::string unusual;
    std::vector<QString> sidecars;
    if (WriteCaptureDateChange(change, *photo, message, &unusual, times, &sidecars)) {
        // The usual copies need no word; others are named, so that nobody looks for the
        // date in EXIF. So are the sidecars that changed with the file.
        QString said = unusual.empty()
                           ? QStringLiteral("Written")
                           : QStringLiteral("Written into %1").arg(QString::fromStdString(unusual));
        for (const QString& sidecar : sidecars)
            said += QStringLiteral(", and its sidecar %1")
                        .arg(sidecar.mid(sidecar.lastIndexOf(QLatin1Char('/')) + 1));
        if (!unusual.empty() || !sidecars.empty())
            file.SetMessage(said + QLatin1Char('.'));
        return true;
    }
    const QString shown = QString::fromUtf8(message);
    file.SetMessage(shown.isEmpty() ? QString::fromLatin1(ActionText::WriteFailed) : shown);
    return false;
}

std::vector<CaptureDateAhead> ReadCaptureDatesAhead(std::span<CFileDescriptor* const> records,
                                                    bool utcToLocal, bool inPlaceOnly) {
    std::vector<CFileDescriptor*> wanted;
    std::vector<platform::FileStamp> stamps;
    std::vector<std::optional<JournalTimes>> times;
    std::vector<QString> paths;
    std::set<std::pair<dev_t, ino_t>> files;
    for (CFileDescriptor* record : records) {
        if (!record || record->IsLeftAlone() || record->HasCaptureDate() ||
            !record->IsCaptureDateType())
            continue;
        // The stamp is taken before the reading: a file written meanwhile no longer matches.
        const std::optional<platform::FileStamp> stamp = platform::GetFileStamp(record->GetPath());
        if (!stamp)
            continue;
        // A file listed again (through a link) may have been written by its earlier record
        // by the time its turn comes, too quickly for its times to tell: only the first
        // record of a file reads ahead.
        if (!files.emplace(stamp->device, stamp->inode).second)
            continue;
        wanted.push_back(record);
        stamps.push_back(*stamp);
        times.push_back(ModifiedAndAccessedTimes(record->GetPath()));
        // For the journal of the usual write, where the file is not written ahead.
        record->NoteTimesBeforeAction();
        paths.push_back(record->GetPath());
    }
    std::vector<CaptureDateAhead> read;
    std::vector<bool> inPlace;
    const std::vector<std::optional<std::vector<DateCopy>>> copies =
        ReadDateCopiesOfFiles(paths, &inPlace, inPlaceOnly);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!copies[i])
            continue;
        wanted[i]->SetReadAheadCaptureDate(CaptureDateOf(*copies[i], utcToLocal), utcToLocal,
                                           stamps[i]);
        read.push_back({wanted[i], stamps[i], *copies[i], times[i], inPlace[i]});
    }
    return read;
}

namespace {

void SettleShift(std::span<CFileDescriptor* const> records,
                 const std::vector<ShiftResult>& results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        switch (results[i].state) {
        case WriteState::Written:
            records[i]->SetOutcomeAhead(true, QString::fromUtf8(results[i].message));
            break;
        case WriteState::Failed: {
            const QString text = QString::fromUtf8(results[i].message);
            records[i]->SetOutcomeAhead(
                false, text.isEmpty() ? QString::fromLatin1(ActionText::WriteFailed) : text);
            break;
        }
        case WriteState::Untouched:
            break;
        }
    }
}

} // namespace

namespace {

// The journal entry of a shift; with result, of one that was written.
JournalChange ShiftEntry(const ShiftJob& job, const ShiftResult* result = nullptr) {
    JournalChange entry;
    entry.path = job.path;
    entry.identity = {job.stamp.device, job.stamp.inode};
    entry.changesDates = true;
    entry.datesBefore = job.before;
    entry.datesAfter = job.after;
    if (job.timesBefore) {
        entry.changesTimes = true;
        entry.timesBefore = *job.timesBefore;
        entry.timesAfter = result && result->timesAfter ? *result->timesAfter : *job.timesBefore;
    }
    return entry;
}

// Records the shifts of jobs[first, end) in the run's journal, if there is one; false when
// one of them can't be recorded.
bool RecordShiftsBefore(const std::vector<ShiftJob>& jobs, std::size_t first, std::size_t end) {
    RunJournal* journal = RunJournal::Active();
    QString why;
    for (std::size_t i = first; journal && i < end; ++i)
        if (!journal->RecordBefore(ShiftEntry(jobs[i]), why))
            return false;
    return true;
}

void RecordShiftsDone(const std::vector<ShiftJob>& jobs, std::size_t first,
                      const std::vector<ShiftResult>& results) {
    RunJournal* journal = RunJournal::Active();
    for (std::size_t i = 0; journal && i < results.size(); ++i) {
        const ShiftJob& job = jobs[first + i];
        if (results[i].state == WriteState::Written)
            journal->RecordDone(ShiftEntry(job, &results[i]));
        else if (results[i].state == WriteState::Untouched ||
                 platform::GetFileStamp(job.path) == job.stamp)
            journal->RecordUnchanged(ShiftEntry(job));
    }
}

// The copies a shift moves in a file, as the targets of ExifTool's shift: nullopt unless each
// one is in EXIF in the plain form before and after, which ExifTool's shift writes exactly as
// the usual write would.
std::optional<std::vector<CopyAssignment>>
PlainExifShift(const std::vector<DateCopy>& copies,
               const std::vector<CopyAssignment>& assignments) {
    std::vector<CopyAssignment> targets;
    for (const CopyAssignment& a : assignments) {
        const bool exif = a.group == "ExifIFD" || a.group == "IFD0";
        const auto old = std::find_if(copies.begin(), copies.end(), [&](const DateCopy& c) {
            return c.group == a.group && c.tag == a.tag;
        });
        if (!exif || old == copies.end() ||
            !IsPlainExifDateText(QByteArray::fromStdString(a.text)) ||
            !IsPlainExifDateText(QByteArray::fromStdString(old->text)))
            return std::nullopt;
        targets.push_back({a.group, a.tag, {}});
    }
    return targets;
}

} // namespace

void ShiftCaptureDatesAhead(
    const std::vector<CaptureDateAhead>& dates, std::int32_t seconds,
    const std::function<std::optional<QByteArray>(CFileDescriptor&)>& newText, bool keepModified) {
    // The files whose shift moves the same copies, in list order.
    struct Batch {
        std::vector<CopyAssignment> targets;
        std::vector<CFileDescriptor*> records;
        std::vector<ShiftJob> jobs;
    };
    std::vector<Batch> batches;
    for (const CaptureDateAhead& date : dates) {
        // A file with sidecars goes the usual way, which changes them with it; so does one
        // whose dates are written in place, which is quicker alone than any request.
        if (date.inPlace || !IsJpegPath(date.record->GetPath()) ||
            !SidecarsOf(date.record->GetPath()).empty())
            continue;
        std::string error;
        const std::optional<std::vector<CopyAssignment>> assignments =
            CaptureDateAssignments(date.copies, {{}, seconds}, error);
        if (!assignments)
            continue;
        const std::optional<std::vector<CopyAssignment>> targets =
            PlainExifShift(date.copies, *assignments);
        // The date the record shows afterwards must be one the usual write would give too.
        const std::optional<QByteArray> text = targets ? newText(*date.record) : std::nullopt;
        if (!text)
            continue;
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [&](const Batch& b) { return b.targets == *targets; });
        if (batch == batches.end())
            batch = batches.insert(batches.end(), Batch{*targets, {}, {}});
        batch->records.push_back(date.record);
        batch->jobs.push_back({date.record->GetPath(), date.stamp, date.copies,
                               IntendedCopies(date.copies, *assignments), date.times});
    }
    for (const Batch& batch : batches) {
        const std::vector<ShiftJob>& jobs = batch.jobs;
        // A request's files together are no bigger than ShiftRequestBytes, so that it takes
        // about as long as the write of one big photo, well within the bound on a request.
        std::size_t first = 0;
        while (first < jobs.size()) {
            std::size_t end = first;
            std::int64_t bytes = 0;
            while (end < jobs.size() &&
                   (end == first || bytes + jobs[end].stamp.size <= ShiftRequestBytes)) {
                bytes += jobs[end].stamp.size;
                ++end;
            }
            // One file alone gains nothing over the usual write. A run's journal records each
            // file before the request; a file it can't record goes the usual way, which says
            // why.
            if (end - first >= 2 && RecordShiftsBefore(jobs, first, end)) {
                const std::vector<ShiftResult> results =
                    ShiftDateCopies({jobs.begin() + first, jobs.begin() + end}, batch.targets,
                                    seconds, keepModified);
                RecordShiftsDone(jobs, first, results);
                SettleShift(std::span(batch.records).subspan(first, end - first), results);
            }
            first = end;
        }
    }
}

void WriteInPlaceAhead(const std::vector<CaptureDateAhead>& dates,
                       std::optional<std::int32_t> shiftSeconds,
                       const std::function<std::optional<QByteArray>(CFileDescriptor&)>& newText,
                       bool keepModified) {
    std::vector<InPlaceJob> jobs;
    std::vector<CFileDescriptor*> records;
    for (const CaptureDateAhead& date : dates) {
        // A file with sidecars goes the usual way, which changes them with it.
        if (!date.inPlace || !SidecarsOf(date.record->GetPath()).empty())
            continue;
        const std::optional<QByteArray> text = newText(*date.record);
        if (!text)
            continue;
        // As the usual write computes it, from the copies read ahead.
        const auto [moment, zone] = SplitZonedDateText(*text);
        std::string error;
        const std::optional<std::vector<CopyAssignment>> assignments =
            CaptureDateAssignments(date.copies, {moment, shiftSeconds, zone}, error);
        // A change of other copies than the usual ones is named in the row's message, which
        // the usual write gives.
        if (!assignments || assignments->empty() || !UnusualCopiesChanged(*assignments).empty())
            continue;
        jobs.push_back({date.record->GetPath(), date.stamp, date.copies, *assignments, date.times});
        records.push_back(date.record);
    }
    if (jobs.empty())
        return;
    SettleShift(records, WriteInPlaceTogether(jobs, keepModified, RunJournal::Active()));
}

bool TakeOutcomeAhead(CFileDescriptor& file, bool& succeeded) {
    const std::optional<CFileDescriptor::OutcomeAhead> outcome = file.TakeOutcomeAhead();
    if (!outcome)
        return false;
    succeeded = outcome->succeeded;
    if (!succeeded)
        file.SetMessage(outcome->message);
    return true;
}

QString CaptureDateCellText(CFileDescriptor& file, bool utcToLocal) {
    if (file.IsLeftAlone() || !file.IsCaptureDateType())
        return {};
    // While the grid draws, the date comes from its reader, or later.
    if (CellDateReader* reader = CellDateReader::Current())
        return reader->CaptureCellText(file, utcToLocal).value_or(QString());
    // A date found is shown, whoever read it (dates read in place need no ExifTool).
    const COleDateTime date = file.GetCaptureDate(utcToLocal);
    if (!IsUnsetDate(date))
        return FormatCellDate(date);
    // "No EXIF information found" only when ExifTool looked: when it could not be asked
    // (it could not be started, say), the cell says why.
    QString whyNot;
    if (!file.CanReadMetadata(&whyNot))
        return whyNot.isEmpty() ? QString::fromLatin1(ActionText::NoExifInformation) : whyNot;
    return file.CaptureDateFailure().isEmpty() ? QString::fromLatin1(ActionText::NoExifInformation)
                                               : file.CaptureDateFailure();
}

QString NewDateCellText(CExecute& executor, CFileDescriptor& file) {
    if (file.IsLeftAlone())
        return {};
    // A row the run changed shows the date its file holds now, the one the run wrote, not
    // what another run would write on top of it.
    if (file.IsProcessed() &&
        (file.Outcome() == FileOutcome::Succeeded || file.Outcome() == FileOutcome::Partly)) {
        const CFileDescriptor::CachedCaptureDateOnly cachedOnly(file);
        const COleDateTime now = file.GetCaptureDate(false);
        if (cachedOnly.CaptureDateWanted() || IsUnsetDate(now))
            return {};
        return FormatCellDate(now);
    }
    if (std::optional<QString> refusal = FileRefusal(file))
        return *refusal;
    QString message;
    std::optional<QByteArray> text;
    {
        const CFileDescriptor::CachedCaptureDateOnly cachedOnly(file);
        text = executor.NewDateSource().ComputeNewDateText(file, message);
        if (cachedOnly.CaptureDateWanted())
            return {};
    }
    if (!text)
        return message;
    // A date is promised only where the run could write it.
    if (std::optional<QString> refusal = WriteRefusal(file))
        return *refusal;
    // The date in the zone it is written in, when the action names one.
    const auto [plain, zone] = SplitZonedDateText(*text);
    QString cell = FormatCellDate(ParseExifDateTime(plain, false));
    if (zone)
        cell += QLatin1Char(' ') + QString::fromStdString(ZoneText(*zone));
    return cell;
}

bool RunStartCheck(IStartPrompt* prompt, const std::optional<QString>& refusal,
                   std::optional<bool> riskAgreed) {
    if (refusal) {
        if (prompt)
            prompt->ShowError(*refusal);
        return false;
    }
    if (!riskAgreed)
        return true;
    if (prompt)
        return prompt->ConfirmRisk(*riskAgreed);
    return *riskAgreed;
}

CFileDescriptor* CActionFileListParent::RowRecord(int row) const {
    if (!m_executor)
        return nullptr;
    CFileDescriptor* record = m_executor->GetDescriptor(row);
    if (!record)
        return nullptr;
    if (CFileDescriptor* processed = m_executor->FindResult(record->GetPath()))
        return processed;
    return record;
}

QString CActionFileListParent::MessageText(const CFileDescriptor& record) const {
    if (!record.IsProcessed() && m_executor && m_executor->RunEnded())
        return QString::fromLatin1(ActionText::NotProcessed);
    return record.GetMessage();
}

int CActionFileListParent::GetImageIndex(int row, int column) {
    if (column != 0)
        return -1;
    const CFileDescriptor* record = RowRecord(row);
    if (!record)
        return -1;
    if (!record->IsProcessed())
        return m_executor && m_executor->RunEnded() ? ImageNotProcessed : -1;
    switch (record->Outcome()) {
    case FileOutcome::Succeeded:
        return ImageSucceeded;
    case FileOutcome::Partly:
        return ImagePartial;
    case FileOutcome::NotChanged:
        return ImageNotChanged;
    case FileOutcome::Failed:
        break;
    }
    return ImageFailed;
}

void CActionFileListParent::SetupColumnsOf(IFileListGrid& grid,
                                           std::span<const ColumnSpec> columns) {
    grid.SetRowCount(0);
    grid.DeleteAllColumns();
    int index = 0;
    const int plainDateWidth = WidestCellDateWidth(grid);
    for (const ColumnSpec& column : columns) {
        // A date column is wide enough for any date in the grid's font; the new date's also
        // for the zone after it, which an option of the panel may add at any time.
        const bool date = column.width == DateColumnWidth;
        const int dateWidth =
            plainDateWidth +
            (std::string_view(column.title) == ActionText::NewDateColumn
                 ? grid.CellTextWidth(QStringLiteral(" +00:00")) - grid.CellTextWidth(QString())
                 : 0);
        // The column of each row's message is untitled in the tables.
        const QString title = *column.title ? QString::fromLatin1(column.title)
                                            : QString::fromLatin1(MessageColumnTitle);
        grid.InsertColumn(index, title, date ? std::max(column.width, dateWidth) : column.width);
        if (date)
            grid.SetColumnMinimumWidth(index, dateWidth);
        if (column.toolTip)
            grid.SetColumnToolTip(index, QString::fromUtf8(column.toolTip));
        ++index;
    }
    grid.SetColumnAutoSizeExempt(0, true);
    grid.RestoreLayout(GetSectionName());
    grid.SetRowCount(m_executor ? m_executor->GetCount() : 0);
    grid.EnableAutoColumnSizing(true);
}
