#include "actionsupport.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "platform/files.h"

#include "platform/files.h"
#include "tsl/actions/execute.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/metadata/capturedate.h"

namespace {

constexpr const char* CellDatePattern = "%m/%d/%Y %I:%M:%S %p";

} // namespace

QByteArray FormatExifDateText(const COleDateTime::Fields& f) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return QByteArray(text);
}

QString FormatCellDate(const COleDateTime& date) {
    return date.Format(CellDatePattern);
}

QString NoCaptureDateMessage(const CFileDescriptor& file) {
    if (!platform::GetFileAttributes(file.GetPath()) && errno == ENOENT)
        return QString::fromLatin1(ActionText::FileNotFound);
    if (!file.CaptureDateFailure().isEmpty())
        return file.CaptureDateFailure();
    return QString::fromLatin1(ActionText::NoValidCaptureDate);
}

bool WriteCaptureDate(CFileDescriptor& file, const QByteArray& dateText) {
    QByteArray message;
    if (WriteDateTimeOriginal(dateText, file.GetPath(), message))
        return true;
    const QString text = Utf8ToWide(message);
    file.SetMessage(text.isEmpty() ? QString::fromLatin1(ActionText::WriteFailed) : text);
    return false;
}

void ReadCaptureDatesAhead(std::span<CFileDescriptor* const> records, bool utcToLocal) {
    std::vector<CFileDescriptor*> wanted;
    std::vector<platform::FileStamp> stamps;
    std::vector<QString> paths;
    std::set<std::pair<dev_t, ino_t>> files;
    for (CFileDescriptor* record : records) {
        if (!record || record->IsFolder() || record->HasCaptureDate() || !record->IsCaptureDateType())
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
        paths.push_back(record->GetPath());
    }
    const std::vector<std::optional<QByteArray>> texts = ReadDateTimeOriginals(paths);
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (texts[i])
            wanted[i]->SetReadAheadCaptureDate(ParseExifDateTime(*texts[i], utcToLocal),
                                               utcToLocal, stamps[i]);
}

QString CaptureDateCellText(CFileDescriptor& file, bool utcToLocal) {
    if (!file.IsCaptureDateType())
        return {};
    if (!file.CanReadMetadata())
        return QString::fromLatin1(ActionText::NoExifInformation);
    const COleDateTime date = file.GetCaptureDate(utcToLocal);
    if (IsUnsetDate(date))
        return QString::fromLatin1(ActionText::NoExifInformation);
    return FormatCellDate(date);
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

int CActionFileListParent::GetImageIndex(int row, int column) {
    if (column != 0)
        return -1;
    const CFileDescriptor* record = RowRecord(row);
    if (!record || !record->IsProcessed())
        return -1;
    return record->Succeeded() ? ImageSucceeded : ImageFailed;
}

void CActionFileListParent::SetupColumnsOf(IFileListGrid& grid,
                                           std::span<const ColumnSpec> columns) {
    grid.SetRowCount(0);
    grid.DeleteAllColumns();
    int index = 0;
    for (const ColumnSpec& column : columns)
        grid.InsertColumn(index++, QString::fromLatin1(column.title), column.width);
    grid.SetColumnAutoSizeExempt(0, true);
    grid.RestoreLayout(GetSectionName());
    grid.SetRowCount(m_executor ? m_executor->GetCount() : 0);
    grid.EnableAutoColumnSizing(true);
}
