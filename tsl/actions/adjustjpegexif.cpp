/*
 * Turns a signed span of seconds into new capture-date texts, and supplies the date arithmetic
 * around it. A run passes StartRefusal, then PrepareRecords tries to write batches ahead; both it
 * and the per-record path take their text from ComputeNewDateText. That method reads the capture
 * date, checks the span through SpanSeconds and moves the date with ShiftDate. The options are
 * constant after construction, so worker and user-interface thread can read them without a lock.
 */
#include "adjustjpegexif.h"

#include <cmath>
#include <cstdint>

#include <QDate>

#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/capturedate.h"

namespace {
namespace adjustjpeg {

constexpr const char* SectionName = "AdjustJpegExifFileList";
constexpr double SecondsPerDay = 86400.0;

} // namespace adjustjpeg
} // namespace

std::int64_t SpanToWholeSeconds(double days) {
    // A span built by dividing seconds by 86400 can land just under the whole second, and
    // truncation alone would then lose one. The half second is added away from zero, so negative
    // spans mirror positive ones.
    const double rounded = days > 0   ? days + COleDateTime::HalfSecond
                           : days < 0 ? days - COleDateTime::HalfSecond
                                      : days;
    return static_cast<std::int64_t>(std::trunc(rounded * adjustjpeg::SecondsPerDay));
}

COleDateTime ShiftDate(const COleDateTime& date, double seconds) {
    // OLE dates before 30 December 1899 have a negative day but a fraction that still counts
    // forward: -1.25 is 06:00 on the 29th. Adding an hour to that raw value would give 05:00,
    // hence the detour over the continuous scale.
    const double shifted =
        COleDateTime::ToContinuous(date.Value()) + seconds / adjustjpeg::SecondsPerDay;
    COleDateTime result(COleDateTime::FromContinuous(shifted), COleDateTime::valid);
    COleDateTime::Fields fields;
    // The result was constructed as valid whatever its value, so reading the fields serves as the
    // range check.
    if (!result.GetFields(fields))
        result.SetStatus(COleDateTime::invalid);
    return result;
}

std::int64_t SecondsBetween(const COleDateTime::Fields& from, const COleDateTime::Fields& to) {
    const auto secondsOf = [](const COleDateTime::Fields& f) {
        // Julian day numbers make month ends plain subtraction: from 2016-02-28 23:59:59 to
        // 2016-03-01 00:00:01 is 2 days, 172800 + 1 - 86399 = 86402 seconds.
        const std::int64_t day = QDate(f.year, f.month, f.day).toJulianDay();
        return day * 86400 + std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 +
               std::int64_t{f.second};
    };
    return secondsOf(to) - secondsOf(from);
}

std::optional<std::int64_t> ReferenceSpanSeconds(CFileDescriptor& reference,
                                                 const COleDateTime::Fields& right,
                                                 QString& message, COleDateTime::Fields* shown) {
    if (const std::optional<QString> refusal = FileRefusal(reference)) {
        message = *refusal;
        return std::nullopt;
    }
    if (!reference.IsCaptureDateType()) {
        message = QString::fromLatin1(ActionText::ExtensionNotSupported);
        return std::nullopt;
    }
    const COleDateTime taken = reference.GetCaptureDate(false);
    COleDateTime::Fields fields;
    if (IsUnsetDate(taken) || taken.GetStatus() != COleDateTime::valid ||
        !taken.GetFields(fields)) {
        message = NoCaptureDateMessage(reference);
        return std::nullopt;
    }
    // Written on success only; after a refusal the caller's fields are unchanged.
    if (shown)
        *shown = fields;
    return SecondsBetween(fields, right);
}

CAdjustJpegExifExecute::CAdjustJpegExifExecute(const DisplayList* files, const Options& options)
    : CCaptureDateExecute(files, options.agreed, options.keepModified), m_options(options) {}

CAdjustJpegExifExecute::~CAdjustJpegExifExecute() {
    // The stop request must precede the wait, which could otherwise last for the rest of the run.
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
    const std::optional<std::int32_t> span = SpanSeconds();
    if (!span) {
        message = QString::fromLatin1(AdjustText::SpanTooLong);
        return std::nullopt;
    }
    COleDateTime from = taken;
    if (m_options.zoneSeconds && file.ExifToolAllowedNow()) {
        // The wall-clock time the shift moves, which differs from the local date shown when
        // the file names another zone.
        std::string error;
        if (const auto copies = ReadDateCopies(file.GetPath(), error))
            if (const std::optional<COleDateTime> wall = ShownWallClock(*copies))
                from = *wall;
    }
    COleDateTime::Fields fields;
    // A date pushed out of range comes back invalid and fails here, for example 9999-12-31
    // 23:59:59 plus one second.
    if (!ShiftDate(from, *span).GetFields(fields)) {
        message = QString::fromLatin1(ActionText::DateOutOfRange);
        return std::nullopt;
    }
    return FormatZonedDateText(fields, m_options.zoneSeconds);
}

std::optional<std::int32_t> CAdjustJpegExifExecute::SpanSeconds() const {
    // Never cut down to what fits: a span that was cut would shift by another amount than
    // the one asked for. (A NaN fails the test too.)
    const double span = m_options.spanSeconds;
    if (!(span >= static_cast<double>(MinSpanSeconds) &&
          span <= static_cast<double>(MaxSpanSeconds)))
        return std::nullopt;
    // Converting a double outside the 32-bit range is undefined behaviour, so this cast relies on
    // the test above.
    return static_cast<std::int32_t>(span);
}

std::optional<QString> CAdjustJpegExifExecute::StartRefusal() const {
    // Zero lies within the permitted range, so it needs its own test; this one also catches the
    // -0.0 that negating an empty span gives.
    if (m_options.spanSeconds == 0)
        return QString::fromLatin1(AdjustText::NoSpan);
    if (!SpanSeconds())
        return QString::fromLatin1(AdjustText::SpanTooLong);
    return std::nullopt;
}

std::unique_ptr<CVirtualFileListParent> CAdjustJpegExifExecute::CreateFileListParent() {
    return std::make_unique<CAdjustJpegExifFileListParent>(this);
}

QString CAdjustJpegExifFileListParent::GetSectionName() const {
    return QString::fromLatin1(adjustjpeg::SectionName);
}

void CAdjustJpegExifExecute::PrepareRecords(std::span<CFileDescriptor* const> records) {
    const std::optional<std::int32_t> span = SpanSeconds();
    if (!span)
        return; // each file then fails on its own with the reason
    // The false matches the GetCaptureDate(false) in ComputeNewDateText, so dates read ahead and
    // dates read singly follow the same rule.
    const std::vector<CaptureDateAhead> dates = ReadCaptureDatesAhead(records, false);
    const auto newText = [this](CFileDescriptor& file) {
        QString message;
        return ComputeNewDateText(file, message);
    };
    WriteInPlaceAhead(dates, ShiftSeconds(), newText, m_options.keepModified);
    // The shift in one request writes the dates only; a zone goes into more.
    if (m_options.zoneSeconds)
        return;
    ShiftCaptureDatesAhead(dates, *span, newText, m_options.keepModified);
}
