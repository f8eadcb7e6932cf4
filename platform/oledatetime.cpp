/*
 * Converts between calendar fields and OLE day counts, and compares and formats the results.
 * Stored values use the split form, which does not run in order before the epoch, so arithmetic
 * and ordering go through the continuous form first. Reading fields rounds to whole seconds and
 * splits them into day and time; the getters and the formatter all build on that one conversion.
 * Failure is carried in the status, which has to be checked before a value of 0 means anything.
 */
#include "oledatetime.h"

#include "filetime.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

constexpr int MinYear = 100;
constexpr int MaxYear = 9999;
constexpr std::int64_t SecondsPerDay = 86400;

// Inverse of DaysFromCivil. Years are counted from 1 March, which puts the leap day last, and
// grouped in eras of 400 years (146097 days). Day 0 gives era 4, yoe 369, doy 306 and mp 10, hence
// 1 January; the year goes up by one for January and February: 1970.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

constexpr std::int64_t OleEpochDays = DaysFromCivil(1899, 12, 30);
// Both limits are in continuous form, so they can't be compared with a raw m_dt before the epoch.
const double MinContinuous = static_cast<double>(DaysFromCivil(MinYear, 1, 1) - OleEpochDays);
const double MaxContinuous =
    static_cast<double>(DaysFromCivil(MaxYear, 12, 31) - OleEpochDays) + 86399.0 / 86400.0;

} // namespace

// -1.5 means day -1 plus half a day, so it becomes -0.5. Values between -1 and 0 have day 0 and
// lose their sign: -0.25 gives 0.25.
double COleDateTime::ToContinuous(double ole) {
    if (ole >= 0)
        return ole;
    const double day = std::trunc(ole);
    return day + (day - ole); // negative day plus a positive fraction
}

// Rounds down to the day so that the time fraction is positive: -1.25 is day -2 plus 0.75, stored
// as -2.75.
double COleDateTime::FromContinuous(double days) {
    if (days >= 0)
        return days;
    const double day = std::floor(days);
    const double fraction = days - day;
    return fraction == 0 ? day : day - fraction;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The month is tested before DaysInMonth, which uses it as an array index.
    if (year < MinYear || year > MaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    const std::int64_t days = DaysFromCivil(year, month, day) - OleEpochDays;
    const double continuous = static_cast<double>(days) +
                              static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
    m_dt = FromContinuous(continuous);
    m_status = valid;
    return 0;
}

bool COleDateTime::GetFields(Fields& out) const {
    if (m_status != valid || !std::isfinite(m_dt))
        return false;
    const double continuous = ToContinuous(m_dt);
    // Also keeps the product below within what llround can return.
    if (continuous < MinContinuous - HalfSecond || continuous > MaxContinuous + HalfSecond)
        return false;
    // Rounding the whole value, not the seconds alone, lets 23:59:59.6 carry over to 00:00:00 of
    // the next day.
    const auto total = static_cast<std::int64_t>(std::llround(continuous * SecondsPerDay));
    std::int64_t days = total / SecondsPerDay;
    std::int64_t secs = total % SecondsPerDay;
    // Division truncates toward zero: -43200 gives day 0 and -43200 seconds, corrected to day -1
    // at 12:00.
    if (secs < 0) {
        secs += SecondsPerDay;
        --days;
    }
    CivilFromDays(days + OleEpochDays, out.year, out.month, out.day);
    out.hour = static_cast<int>(secs / 3600);
    out.minute = static_cast<int>(secs / 60 % 60);
    out.second = static_cast<int>(secs % 60);
    // Rounding may have stepped just outside the range, into year 10000 for instance; out is
    // already filled in then, so callers must heed the result.
    return out.year >= MinYear && out.year <= MaxYear;
}

// Each getter repeats the full conversion; GetFields gets all six fields at once.
int COleDateTime::GetYear() const {
    Fields f;
    return GetFields(f) ? f.year : -1;
}
int COleDateTime::GetMonth() const {
    Fields f;
    return GetFields(f) ? f.month : -1;
}
int COleDateTime::GetDay() const {
    Fields f;
    return GetFields(f) ? f.day : -1;
}
int COleDateTime::GetHour() const {
    Fields f;
    return GetFields(f) ? f.hour : -1;
}
int COleDateTime::GetMinute() const {
    Fields f;
    return GetFields(f) ? f.minute : -1;
}
int COleDateTime::GetSecond() const {
    Fields f;
    return GetFields(f) ? f.second : -1;
}

bool COleDateTime::operator==(const COleDateTime& other) const {
    if (m_status != other.m_status)
        return false;
    if (m_status == null)
        return true;
    if (m_status == invalid)
        return false;
    return std::fabs(ToContinuous(m_dt) - ToContinuous(other.m_dt)) < HalfSecond;
}

bool COleDateTime::operator>(const COleDateTime& other) const {
    if (m_status != valid || other.m_status != valid)
        return false;
    // The raw values would mislead: -1.5 (noon) is later than -1.25 (06:00) on the same day. There
    // is no tolerance here, so two dates that compare equal can also be ordered.
    return ToContinuous(m_dt) > ToContinuous(other.m_dt);
}

QString COleDateTime::Format(const char* pattern) const {
    if (m_status == null)
        return {};
    Fields f;
    if (m_status == invalid || !GetFields(f))
        return QStringLiteral("Invalid DateTime");
    QString out;
    for (const char* p = pattern; *p; ++p) {
        // A lone '%' at the end of the pattern is copied as it is, which keeps the step below from
        // passing the terminator.
        if (*p != '%' || !p[1]) {
            out += QLatin1Char(*p);
            continue;
        }
        ++p;
        const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        switch (*p) {
        case 'Y':
            out += QStringLiteral("%1").arg(f.year, 4, 10, QLatin1Char('0'));
            break;
        case 'y':
            out += two(f.year % 100);
            break;
        case 'm':
            out += two(f.month);
            break;
        case 'd':
            out += two(f.day);
            break;
        case 'H':
            out += two(f.hour);
            break;
        case 'I':
            // Hours 0 and 12 both show as 12, and 13 as 01.
            out += two(f.hour % 12 == 0 ? 12 : f.hour % 12);
            break;
        case 'M':
            out += two(f.minute);
            break;
        case 'S':
            out += two(f.second);
            break;
        case 'p':
            out += f.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            break;
        case '%':
            out += QLatin1Char('%');
            break;
        default:
            out += QLatin1Char('%');
            out += QLatin1Char(*p);
            break;
        }
    }
    return out;
}

COleDateTime COleDateTime::GetCurrentTime() {
    const platform::FileTime now = platform::FileTimeFromUnix(std::time(nullptr));
    const COleDateTime local = platform::FileTimeToLocalDate(now);
    return local.GetStatus() == valid ? local : COleDateTime(0.0, invalid);
}

// Midnight of 1899-12-30 itself can't be told from an unset date; null and invalid values don't
// count as unset, though they may hold 0.
bool IsUnsetDate(const COleDateTime& date) {
    return date.GetStatus() == COleDateTime::valid &&
           std::fabs(date.Value()) < COleDateTime::HalfSecond;
}
