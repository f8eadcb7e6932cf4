#include "copyraworjpeg.h"

#include <array>

#include "tsl/main/filedescriptor.h"

namespace {

constexpr const char* SectionName = "CopyRawOrJPEGFileList";
constexpr std::array<ColumnSpec, 4> Columns{{
    {"Name", NameColumnWidth},
    {"Taken on", DateColumnWidth},
    {"Created", DateColumnWidth},
    {"", MessageColumnWidth},
}};
enum Column { NameColumn, TakenOnColumn, CreatedColumn, MessageColumn };

} // namespace

CCopyRawOrJPEGExecute::CCopyRawOrJPEGExecute(const DisplayList* files, const Options& options)
    : CExecute(files), m_options(options) {}

CCopyRawOrJPEGExecute::~CCopyRawOrJPEGExecute() {
    RequestStop();
    WaitForWorker();
}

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
    QString message;
    const auto date = ComputeNewDate(file, message);
    if (!date) {
        file.SetMessage(message);
        return false;
    }
    if (file.SetFileTimes(*date, m_options.setCreated, m_options.setModified,
                          m_options.setAccessed))
        return true;
    // A cross without a reason tells the user nothing: show why the times were not set.
    file.SetMessage(file.LastFileTimesError());
    return false;
}

bool CCopyRawOrJPEGExecute::CanStart() {
    return true;
}

std::unique_ptr<CVirtualFileListParent> CCopyRawOrJPEGExecute::CreateFileListParent() {
    return std::make_unique<CCopyRawOrJPEGFileListParent>(this);
}

QString CCopyRawOrJPEGFileListParent::GetSectionName() const {
    return QString::fromLatin1(SectionName);
}

QString CCopyRawOrJPEGFileListParent::GetCellText(int row, int column) {
    CFileDescriptor* record = RowRecord(row);
    if (!record)
        return {};
    const auto* executor = static_cast<const CCopyRawOrJPEGExecute*>(m_executor);
    switch (column) {
    case NameColumn:
        return record->GetName();
    case TakenOnColumn:
        return CaptureDateCellText(*record, executor->GetOptions().utcToLocal);
    case CreatedColumn: {
        const COleDateTime created = record->GetCreatedDate();
        return IsUnsetDate(created) ? QString() : FormatCellDate(created);
    }
    case MessageColumn:
        return record->GetMessage();
    default:
        return {};
    }
}

void CCopyRawOrJPEGFileListParent::SetupColumns(IFileListGrid& grid) {
    SetupColumnsOf(grid, Columns);
}

void CCopyRawOrJPEGExecute::PrepareRecords(std::span<CFileDescriptor* const> records) {
    ReadCaptureDatesAhead(records, m_options.utcToLocal);
}
