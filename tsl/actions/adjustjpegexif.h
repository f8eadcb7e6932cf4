#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "tsl/actions/actionsupport.h"
#include "tsl/actions/capturedateexecute.h"
#include "tsl/actions/setexifjpegtimestamp.h"

// "Adjust JPEG EXIF timestamp": shifts each image's capture date by one signed span of
// whole seconds, exact to the second across days, months and (leap) years. With a zone, each
// date's wall-clock time (the fields it holds; a QuickTime UTC date's moment in the file's
// zone) moves by the span and is then said to be in that zone: the EXIF offset tags beside
// the dates that move become it, XMP dates carry it, QuickTime's UTC dates are written for it.
// The new date is then that of the date the file shows, with the zone after it; where the
// copies can't be read now (the "New date" cell), the date the file shows is taken as its
// wall-clock time, which it is unless the file names a zone other than the computer's.
//
// Threads: constructed, CanStart and the adapter on the user-interface thread; ProcessFile
// and ComputeNewDateText on the worker (and for the grid's "New date" column on the
// user-interface thread), reading only the options fixed at construction.
class CAdjustJpegExifExecute : public CCaptureDateExecute {
public:
    struct Options {
        double spanSeconds = 0; // a whole number: positive adds time, negative removes it
        bool agreed = false;
        bool keepModified = false; // each file keeps its modified date
        // With a zone (seconds east of UTC), the wall-clock dates move by the span and are
        // then said to be in that zone (CaptureDateChange::zone); nullopt: offsets kept.
        std::optional<std::int64_t> zoneSeconds = std::nullopt;
    };

    CAdjustJpegExifExecute(const DisplayList* files, const Options& options);
    // Stops a run that still goes on: the overrides ProcessFile calls are gone once this
    // destructor ends.
    ~CAdjustJpegExifExecute() override;

    void PrepareRecords(std::span<CFileDescriptor* const> records) override;
    [[nodiscard]] std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override;

    // The capture-date text the action would write, or nullopt with the reason.
    [[nodiscard]] std::optional<QByteArray> ComputeNewDateText(CFileDescriptor& file,
                                                               QString& message) override;
    // No span, or one too long.
    [[nodiscard]] std::optional<QString> StartRefusal() const override;
    // The span as the signed 32-bit count of seconds that is applied; nullopt when it does
    // not fit (StartRefusal then refuses the run, and no file is shifted by it).
    [[nodiscard]] std::optional<std::int32_t> SpanSeconds() const;

    [[nodiscard]] const Options& GetOptions() const { return m_options; }

protected:
    // Every copy of the capture date moves by the span.
    [[nodiscard]] std::optional<std::int32_t> ShiftSeconds() const override {
        return SpanSeconds();
    }

private:
    const Options m_options;
};

// The rows of "Set JPEG EXIF Timestamp" under this action's own section name.
class CAdjustJpegExifFileListParent : public CSetJPEGExifFileListParent {
public:
    using CSetJPEGExifFileListParent::CSetJPEGExifFileListParent;

    [[nodiscard]] QString GetSectionName() const override;
};

namespace AdjustText {
inline constexpr const char* NoSpan = "You need to specify the time span to add or remove.";
// A span outside MinSpanSeconds..MaxSpanSeconds.
inline constexpr const char* SpanTooLong =
    "The time span is too long: at most 24855 days 3 hours 14 minutes 7 seconds "
    "(2147483647 seconds) can be added, and one second more removed.";
} // namespace AdjustText

// The spans that can be applied: a signed 32-bit count of seconds, up to 24855 days 03:14:07
// forwards and one second more backwards.
inline constexpr std::int64_t MaxSpanSeconds = 2147483647;
inline constexpr std::int64_t MinSpanSeconds = -MaxSpanSeconds - 1;

// A span in days as a whole number of seconds: half a second away from zero, then cut
// toward zero (0.5 s gives 1, 0.49 s gives 0, 59.5 s gives 59 in double precision). Exact
// for any span of the duration field and far beyond; the caller checks the span's range.
[[nodiscard]] std::int64_t SpanToWholeSeconds(double days);
// A date moved by a number of seconds on the continuous day scale; invalid when the
// result leaves the date type's range.
[[nodiscard]] COleDateTime ShiftDate(const COleDateTime& date, double seconds);

// Whole seconds from one calendar moment to another (to minus from), in exact integer
// arithmetic: days counted on the calendar (month ends and leap years included), then the
// time of day.
[[nodiscard]] std::int64_t SecondsBetween(const COleDateTime::Fields& from,
                                          const COleDateTime::Fields& to);

// A span taken from a reference photo whose right moment is known: the right moment minus the
// capture date the photo's row shows (as the shift reads it), in whole seconds. nullopt with
// the reason when the photo's capture date can't be had (none, unreadable, not a type with a
// capture date). shown, when given, receives the capture date read.
[[nodiscard]] std::optional<std::int64_t>
ReferenceSpanSeconds(CFileDescriptor& reference, const COleDateTime::Fields& right,
                     QString& message, COleDateTime::Fields* shown = nullptr);
