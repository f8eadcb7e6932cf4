#include "adjustjpegexif.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tsl/main/filedescriptor.h"

namespace {

constexpr const char* SectionName = "AdjustJpegExifFileList";
constexpr double SecondsPerDay = 86400.0;

} // namespace

int SpanToWholeSeconds(double days) {
    const double rounded = days > 0   ? days + COleDateTime::HalfSecond
                           : days < 0 ? days - COleDateTime::HalfSecond
                                      : days;
    return static_cast<int>(std::trunc(rounded * SecondsPerDay));
}

COleDateTime ShiftDate(const COleDateTime& date, double seconds) {
    const double shifted = COleDateTime::ToContinuous(date.Value()) + seconds / SecondsPerDay;
    COleDateTime result(COleDateTime::FromContinuous(shifted), COleDateTime::valid);
    COleDateTime::Fields fields;
    if (!result.GetFields(fields))
        result.SetStatus(COleDateTime::invalid);
    return result;
}

CAdjustJpegExifExecute::CAdjustJpegExifExecute(const DisplayList* files, const Options& options)
    : CExecute(files), m_options(options) {}

CAdjustJpegExifExecute::~CAdjustJpegExifExecute() {
    RequestStop();
    WaitForWorker();
}

std::optional<QByteArray> CAdjustJpegExifExecute::ComputeNewDateText(CFileDescriptor& file,
                                                                     QString& message) {
    if (!file.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    const COleDateTime taken = file.GetCaptureDate(false);
    if (IsUnsetDate(taken) || taken.GetStatus() != COleDateTime::valid) {
        message = NoCaptureDateMessage(file);
        return std::nullopt;
    }
    COleDateTime::Fields fields;
    if (!ShiftDate(taken, SpanSeconds()).GetFields(fields)) {
        message = QString::fromLatin1(ActionText::DateOutOfRange);
        return std::nullopt;
    }
    return FormatExifDateText(fields);
}

std::int32_t CAdjustJpegExifExecute::SpanSeconds() const {
    // The span is a signed 32-bit count of seconds.
    const double span = std::clamp(m_options.spanSeconds,
                                   static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(span);
}

bool CAdjustJpegExifExecute::ProcessFile(CFileDescriptor& file) {
    if (bool succeeded = false; TakeOutcomeAhead(file, succeeded))
        return succeeded;
    return WriteCaptureDate(file, [this](CFileDescriptor& record, QString& message) {
        return ComputeNewDateText(record, message);
    });
}

std::optional<QString> CAdjustJpegExifExecute::StartRefusal() const {
    if (m_options.spanSeconds == 0)
        return QString::fromLatin1(AdjustText::NoSpan);
    return std::nullopt;
}

bool CAdjustJpegExifExecute::CanStart() {
    return RunStartCheck(m_prompt, StartRefusal(), m_options.agreed);
}

std::unique_ptr<CVirtualFileListParent> CAdjustJpegExifExecute::CreateFileListParent() {
    return std::make_unique<CAdjustJpegExifFileListParent>(this);
}

QString CAdjustJpegExifFileListParent::GetSectionName() const {
    return QString::fromLatin1(SectionName);
}

void CAdjustJpegExifExecute::PrepareRecords(std::span<CFileDescriptor* const> records) {
    const std::vector<CaptureDateAhead> dates = ReadCaptureDatesAhead(records, false);
    ShiftCaptureDatesAhead(dates, SpanSeconds(), [this](CFileDescriptor& file) {
        QString message;
        return ComputeNewDateText(file, message);
    });
}
