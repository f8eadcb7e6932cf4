#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "oledatetime.h"

namespace platform {

// A file time as Windows counts it: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
// NTFS keeps its times in this form, so the creation time read from ntfs-3g needs no change.
using FileTime = std::int64_t;

constexpr FileTime TicksPerSecond = 10'000'000;
constexpr std::int64_t UnixEpochInFileTimeSeconds = 11'644'473'600;

[[nodiscard]] constexpr FileTime FileTimeFromUnix(std::int64_t seconds,
                                                  std::int64_t nanoseconds = 0) {
    return (seconds + UnixEpochInFileTimeSeconds) * TicksPerSecond + nanoseconds / 100;
}
// Whole seconds since 1970, rounded down.
[[nodiscard]] std::int64_t UnixSecondsFromFileTime(FileTime time);

// A file time (UTC) to a local date, with the UTC offset in force at that moment under the
// system's time-zone rules (TZ). Invalid when the moment has no local calendar date in the
// date type's range.
[[nodiscard]] COleDateTime FileTimeToLocalDate(FileTime time);
// A valid local date to a file time, with the offset in force at that local date. Local
// times that a daylight-saving change skips or repeats take the C library's choice.
[[nodiscard]] std::optional<FileTime> LocalDateToFileTime(const COleDateTime& date);

// The offset from UTC in force at a valid local date, in seconds (local minus UTC), as
// LocalDateToFileTime takes the date; nullopt when it can't.
[[nodiscard]] std::optional<std::int64_t> UtcOffsetAt(const COleDateTime& local);
// An offset from UTC in seconds as ISO 8601 and ExifTool write it: "+02:00", "-03:30".
[[nodiscard]] std::string UtcOffsetText(std::int64_t offsetSeconds);

// A UTC date to local time by the offset in force at that moment; nullopt when the date has
// no calendar fields or the local result lies outside the date type's range.
[[nodiscard]] std::optional<COleDateTime> UtcDateToLocalDate(const COleDateTime& utc);

// Re-reads the TZ environment variable; tests that change TZ call it.
void ReloadTimeZone();

} // namespace platform
