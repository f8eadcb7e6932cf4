#include "filetime.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

std::int64_t UnixSecondsFromFileTime(FileTime time) {
    std::int64_t seconds = time / TicksPerSecond;
    if (time % TicksPerSecond < 0)
        --seconds;
    return seconds - UnixEpochInFileTimeSeconds;
}

namespace {

// The C library's zone conversions: mktime and tzset read the TZ variable again on every call
// and swap the zone rules they keep. The C library locks that on its own, out of sight of the
// thread sanitizer; one lock of ours around every conversion makes the order plain to it too.
std::mutex& ZoneLock() {
    static std::mutex lock;
    return lock;
}

COleDateTime FromTm(const std::tm& tm) {
    COleDateTime date;
    date.SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
    return date;
}

// Converts to fields, then checks that the fields convert back to the same moment.
COleDateTime CheckedFromTm(const std::tm& tm) {
    COleDateTime date = FromTm(tm);
    COleDateTime::Fields f;
    if (date.GetStatus() != COleDateTime::valid || !date.GetFields(f) ||
        f.year != tm.tm_year + 1900 || f.month != tm.tm_mon + 1 || f.day != tm.tm_mday ||
        f.hour != tm.tm_hour || f.minute != tm.tm_min || f.second != tm.tm_sec)
        date.SetStatus(COleDateTime::invalid);
    return date;
}

} // namespace

COleDateTime FileTimeToLocalDate(FileTime time) {
    const auto seconds = static_cast<std::time_t>(UnixSecondsFromFileTime(time));
    std::tm local{};
    {
        const std::lock_guard zone(ZoneLock());
        if (!localtime_r(&seconds, &local))
            return COleDateTime(0.0, COleDateTime::invalid);
    }
    return CheckedFromTm(local);
}

std::optional<FileTime> LocalDateToFileTime(const COleDateTime& date) {
    COleDateTime::Fields f;
    if (!date.GetFields(f))
        return std::nullopt;
    std::tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_isdst = -1;
    const std::lock_guard zone(ZoneLock());
    const std::time_t seconds = mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        // -1 is also 1969-12-31 23:59:59 UTC; tell it from a failure by converting back.
        std::tm check{};
        const std::time_t minusOne = -1;
        if (!localtime_r(&minusOne, &check) || check.tm_year != f.year - 1900 ||
            check.tm_mon != f.month - 1 || check.tm_mday != f.day || check.tm_hour != f.hour ||
            check.tm_min != f.minute || check.tm_sec != f.second)
            return std::nullopt;
    }
    return FileTimeFromUnix(seconds);
}

std::string UtcOffsetText(std::int64_t offsetSeconds) {
    const std::int64_t whole = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+',
                  static_cast<long long>(whole / 3600), static_cast<long long>(whole % 3600 / 60));
    return text;
}

std::optional<std::int64_t> UtcOffsetAt(const COleDateTime& local) {
    COleDateTime::Fields f;
    const std::optional<FileTime> utc = LocalDateToFileTime(local);
    if (!utc || !local.GetFields(f))
        return std::nullopt;
    const std::int64_t localSeconds =
        DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    return localSeconds - UnixSecondsFromFileTime(*utc);
}

std::optional<COleDateTime> UtcDateToLocalDate(const COleDateTime& utc) {
    COleDateTime::Fields f;
    if (!utc.GetFields(f))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    const std::time_t seconds = timegm(&tm);
    std::tm local{};
    {
        const std::lock_guard zone(ZoneLock());
        if (!localtime_r(&seconds, &local))
            return std::nullopt;
    }
    COleDateTime result = CheckedFromTm(local);
    if (result.GetStatus() != COleDateTime::valid)
        return std::nullopt;
    return result;
}

void ReloadTimeZone() {
    const std::lock_guard zone(ZoneLock());
    tzset();
}

} // namespace platform
