#include "copyfilecreationdate.h"

#include <array>

#include "tsl/main/filedescriptor.h"

namespace {

constexpr const char* SectionName = "CopyFileCreationDateFileList";
constexpr std::array<ColumnSpec, 5> Columns{{
    {"Name", NameColumnWidth},
    {"Taken on", DateColumnWidth},
    {"Created or Modified", DateColumnWidth},
    {ActionText::NewDateColumn, DateColumnWidth},
    {"", MessageColumnWidth},
}};
enum Column { NameColumn, TakenOnColumn, FileDateColumn, NewDateColumn, MessageColumn };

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
    if (!file.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    COleDateTime created;
    COleDateTime accessed;
    COleDateTime modified;
    QString error;
    if (!ReadFileTimes(file.GetPath(), created, accessed, modified, error)) {
        message = error;
        return std::nullopt;
    }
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
    return FormatExifDateText(fields);
}

std::unique_ptr<CVirtualFileListParent> CCopyFileCreationDateExecute::CreateFileListParent() {
    return std::make_unique<CCopyFileCreationDateFileListParent>(this);
}

QString CCopyFileCreationDateFileListParent::GetSectionName() const {
    return QString::fromLatin1(SectionName);
}

QString CCopyFileCreationDateFileListParent::GetCellText(int row, int column) {
    CFileDescriptor* record = RowRecord(row);
    if (!record)
        return {};
    const auto* executor = static_cast<const CCopyFileCreationDateExecute*>(m_executor);
    switch (column) {
    case NameColumn:
        return record->GetName();
    case TakenOnColumn:
        return CaptureDateCellText(*record, false);
    case FileDateColumn: {
        const COleDateTime date =
            executor->GetOptions().source == CCopyFileCreationDateExecute::DateSource::Modified
                ? record->GetModifiedDate()
                : record->GetCreatedDate();
        return IsUnsetDate(date) ? QString() : FormatCellDate(date);
    }
    case NewDateColumn:
        return NewDateCellText(*m_executor, *record);
    case MessageColumn:
        return MessageText(*record);
    default:
        return {};
    }
}

void CCopyFileCreationDateFileListParent::SetupColumns(IFileListGrid& grid) {
    SetupColumnsOf(grid, Columns);
}
