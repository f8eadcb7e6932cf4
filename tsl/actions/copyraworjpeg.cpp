/*
 * Sets a file's creation, modified and accessed times, as chosen in the options, to its capture
 * date. ComputeNewDate finds the date for the run, the preview and the grid cell alike, so all
 * three refuse a file for the same reasons. ProcessFile then sets the times and reports what was
 * left out, while PreviewTimes predicts that result without writing. In a run the present times
 * must be noted first, then the capture date read, then the times set, because reading can itself
 * change the access time.
 */
#include "copyraworjpeg.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <QStringList>

#include "platform/fileaccess.h"
#include "platform/files.h"
#include "tsl/main/filedescriptor.h"

namespace {
namespace rawjpeg {

constexpr const char* SectionName = "CopyRawOrJPEGFileList";
constexpr std::array<ColumnSpec, 5> Columns{{
    {"Name", NameColumnWidth},
    {"Taken on", DateColumnWidth, ActionText::TakenOnBecomesCreated},
    {"Created", DateColumnWidth},
    {ActionText::NewDateColumn, DateColumnWidth},
    {"", MessageColumnWidth},
}};
// These are indexes into Columns and must keep its order, because GetCellText picks the text by
// them.
enum Column { NameColumn, TakenOnColumn, CreatedColumn, NewDateColumn, MessageColumn };

} // namespace rawjpeg
} // namespace

CCopyRawOrJPEGExecute::CCopyRawOrJPEGExecute(const DisplayList* files, const Options& options)
    : CExecute(files), m_options(options) {}

// The worker must end here and not in a base destructor: it calls this class's ProcessFile and
// reads m_options, and both are gone once this destructor is done.
CCopyRawOrJPEGExecute::~CCopyRawOrJPEGExecute() {
    RequestStop();
    WaitForWorker();
}

// Gives the date or a reason, never both: message is written where nullopt is returned and left
// alone on success. Callers that pass a message on rely on this.
std::optional<COleDateTime> CCopyRawOrJPEGExecute::ComputeNewDate(CFileDescriptor& file,
                                                                  QString& message) {
    if (!file.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    const COleDateTime taken = file.GetCaptureDate(m_options.utcToLocal);
    if (IsUnsetDate(taken) || taken.GetStatus() != COleDateTime::valid) {
        message = NoCaptureDateMessage(file);
        return std::nullopt;
    }
    return taken;
}

bool CCopyRawOrJPEGExecute::ProcessFile(CFileDescriptor& file) {
    // Before the capture date is read: reading the file may move its last-access time.
    file.NoteTimesBeforeAction();
    QString message;
    const auto date = ComputeNewDate(file, message);
    if (!date) {
        file.SetMessage(message);
        return false;
    }
    // The date is the same for all three times; the flags say which of them are to be set.
    switch (file.SetFileTimes(*date, m_options.setCreated, m_options.setModified,
                              m_options.setAccessed)) {
    case FileOutcome::Succeeded:
        return true;
    case FileOutcome::Partly:
        // A partly done file returns false like a failed one, so the outcome on the record is what
        // tells the two apart.
        file.SetOutcome(FileOutcome::Partly);
        file.SetMessage(PartlyDoneText(file));
        return false;
    case FileOutcome::Failed:
    case FileOutcome::NotChanged:
        break;
    }
    // A cross without a reason tells the user nothing: show why the times were not set.
    file.SetMessage(file.LastFileTimesError());
    return false;
}

// Needs setModified or setAccessed to be chosen: with neither, the text would still name the
// accessed date. PreviewTimes tests this before it calls.
QString CCopyRawOrJPEGExecute::PartlyDoneText(bool beforehand) const {
    const QString which = m_options.setModified && m_options.setAccessed
                              ? QStringLiteral("modified and accessed dates")
                          : m_options.setModified ? QStringLiteral("modified date")
                                                  : QStringLiteral("accessed date");
    const bool both = m_options.setModified && m_options.setAccessed;
    if (beforehand)
        return QStringLiteral("The creation date would be left as it is: the file system does "
                              "not allow changing it. The %1 would be set.")
            .arg(which);
    return QStringLiteral("The creation date was left as it was: the file system does not allow "
                          "changing it. The %1 %2 set.")
        .arg(which, both ? QStringLiteral("were") : QStringLiteral("was"));
}

// Describes what SetFileTimes has just noted on the record, so it has to be called after it.
// Left-out times come first, then those that were set: with all three chosen and the creation date
// left, the last sentence is "The modified and accessed dates were set."
QString CCopyRawOrJPEGExecute::PartlyDoneText(const CFileDescriptor& file) const {
    const std::vector<platform::TimeNotHeld>& notHeld = file.TimesNotHeld();
    const auto left = [&](platform::TimeKind kind) {
        return std::any_of(notHeld.begin(), notHeld.end(),
                           [&](const platform::TimeNotHeld& t) { return t.kind == kind; });
    };
    QStringList sentences;
    if (file.CreationTimeLeft())
        sentences << QStringLiteral("The creation date was left as it was: the file system does "
                                    "not allow changing it.");
    for (const platform::TimeNotHeld& time : notHeld)
        sentences << TimeNotHeldText(time);
    QStringList set;
    // A creation date can be missing in two ways, left by the file system or listed as not held,
    // and it counts as set when neither applies.
    if (m_options.setCreated && !file.CreationTimeLeft() && !left(platform::TimeKind::Created))
        set << QStringLiteral("creation");
    if (m_options.setModified && !left(platform::TimeKind::Modified))
        set << QStringLiteral("modified");
    if (m_options.setAccessed && !left(platform::TimeKind::Accessed))
        set << QStringLiteral("accessed");
    // The last name is joined by "and", those before it by commas: three names give "The creation,
    // modified and accessed dates were set." With none set this sentence is left out.
    if (set.size() == 1)
        sentences << QStringLiteral("The %1 date was set.").arg(set.front());
    else if (set.size() > 1)
        sentences << QStringLiteral("The %1 and %2 dates were set.")
                         .arg(set.mid(0, set.size() - 1).join(QStringLiteral(", ")), set.back());
    return sentences.join(QLatin1Char(' '));
}

// Goes from the broadest obstacle to the narrowest: a file that can't be examined, times that may
// not be written, then a creation date that can't be changed. A failure of the first two rules out
// every time; the last one matters when the creation date was asked for.
FileOutcome CCopyRawOrJPEGExecute::PreviewTimes(const CFileDescriptor& file,
                                                QString& message) const {
    message.clear();
    const std::optional<platform::CreationDateSupport> support =
        platform::GetCreationDateSupport(file.GetPath());
    if (!support) {
        // errno is read straight after the failed call, before another system call can replace it.
        message = SystemErrorText(errno);
        return FileOutcome::Failed;
    }
    // Read-only media, a file of another user: the run would fail when it sets the times.
    if (const int error = platform::TimesAccessError(file.GetPath()); error != 0) {
        message = SystemErrorText(error);
        return FileOutcome::Failed;
    }
    if (!m_options.setCreated || support->changeable)
        return FileOutcome::Succeeded;
    // With a fixed creation date, another chosen time still makes the run worth while, so the
    // result is Partly; the creation date alone leaves nothing to do and is Failed.
    if (m_options.setModified || m_options.setAccessed) {
        message = PartlyDoneText(true);
        return FileOutcome::Partly;
    }
    message = platform::CreationTimeNotChangeableText();
    return FileOutcome::Failed;
}

ChangePreview CCopyRawOrJPEGExecute::PreviewChange(CFileDescriptor& file) {
    ChangePreview preview;
    const std::optional<COleDateTime> date = ComputeNewDate(file, preview.message);
    // Without a date the file system is not asked, and preview goes back with the reason and its
    // default outcome.
    if (!date)
        return preview;
    // Whether the file system would take all of it.
    switch (PreviewTimes(file, preview.message)) {
    case FileOutcome::Succeeded:
        preview.outcome = FileOutcome::Succeeded;
        preview.newDate = *date;
        break;
    case FileOutcome::Partly:
        preview.outcome = FileOutcome::Partly;
        preview.newDate = *date;
        break;
    // newDate stays unset here, so no date is promised; the reason is already in preview.message.
    case FileOutcome::Failed:
    case FileOutcome::NotChanged:
        break;
    }
    return preview;
}

// This action asks for no confirmation and has no refusal of its own.
bool CCopyRawOrJPEGExecute::CanStart() {
    return true;
}

std::unique_ptr<CVirtualFileListParent> CCopyRawOrJPEGExecute::CreateFileListParent() {
    return std::make_unique<CCopyRawOrJPEGFileListParent>(this);
}

QString CCopyRawOrJPEGFileListParent::GetSectionName() const {
    return QString::fromLatin1(rawjpeg::SectionName);
}

QString CCopyRawOrJPEGFileListParent::GetCellText(int row, int column) {
    CFileDescriptor* record = RowRecord(row);
    if (!record)
        return {};
    const auto* executor = static_cast<const CCopyRawOrJPEGExecute*>(m_executor);
    switch (column) {
    case rawjpeg::NameColumn:
        return record->GetName();
    case rawjpeg::TakenOnColumn:
        return CaptureDateCellText(*record, executor->GetOptions().utcToLocal);
    case rawjpeg::CreatedColumn: {
        const COleDateTime created = record->GetCreatedDate();
        return IsUnsetDate(created) ? QString() : FormatCellDate(created);
    }
    case rawjpeg::NewDateColumn:
        return NewDateText(*record);
    case rawjpeg::MessageColumn:
        return MessageText(*record);
    default:
        return {};
    }
}

QString CCopyRawOrJPEGFileListParent::NewDateText(CFileDescriptor& record) {
    if (record.IsLeftAlone())
        return {};
    // The date comes from the executor that NewDateSource names, which need not be m_executor
    // itself but must be of this class for the cast to hold.
    auto& source = static_cast<CCopyRawOrJPEGExecute&>(m_executor->NewDateSource());
    QString message;
    std::optional<COleDateTime> date;
    {
        // The capture date as the "Taken on" cell has read it: this cell never has ExifTool
        // read a file.
        const CFileDescriptor::CachedCaptureDateOnly cachedOnly(record);
        date = source.ComputeNewDate(record, message);
        // Asked while cachedOnly still lives, and before the message is used: a date not read yet
        // also comes back as nullopt, and the cell would otherwise claim that the file has none.
        // It stays empty until the date is known.
        if (cachedOnly.CaptureDateWanted())
            return {};
    }
    if (!date)
        return message;
    // A date is promised only where the file system would take it: where no time asked for
    // can be set (the creation date alone, where it can't be changed), the reason instead.
    QString why;
    // Only Failed replaces the date; a Partly result still shows it, since at least one chosen
    // time would take it.
    if (source.PreviewTimes(record, why) == FileOutcome::Failed)
        return why;
    return FormatCellDate(*date);
}

void CCopyRawOrJPEGFileListParent::SetupColumns(IFileListGrid& grid) {
    SetupColumnsOf(grid, rawjpeg::Columns);
}

void CCopyRawOrJPEGExecute::PrepareRecords(std::span<CFileDescriptor* const> records) {
    // Before the capture dates are read: reading a file may move its last-access time.
    for (CFileDescriptor* record : records)
        if (record)
            record->NoteTimesBeforeAction();
    // All records go in one call, after the loop has noted every file's times, and with the same
    // utcToLocal that ComputeNewDate uses.
    ReadCaptureDatesAhead(records, m_options.utcToLocal);
}
