#pragma once

#include <cstdint>

#include <QString>

// The date-time value used everywhere in Tessel: an OLE Automation date (days since
// 30 December 1899 00:00, time of day as the fraction of a day) with a status.
// Dates before that day keep the OLE split form: a negative whole day with a positive
// time fraction (1899-12-29 12:00 is -1.5).
class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // Valid 0.0: the "unset" value.
    COleDateTime() = default;
    COleDateTime(double value, DateTimeStatus status) : m_dt(value), m_status(status) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second) {
        SetDateTime(year, month, day, hour, minute, second);
    }

    // Sets the value from calendar fields. Status becomes invalid (value 0) when the fields
    // name no moment between 0100-01-01 and 9999-12-31 23:59:59. Returns 0 on success.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    void SetStatus(DateTimeStatus status) { m_status = status; }

    [[nodiscard]] DateTimeStatus GetStatus() const { return m_status; }
    [[nodiscard]] double Value() const { return m_dt; }

    struct Fields {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    // Calendar fields, rounded to the nearest second. False when the status is not valid
    // or the value lies outside the supported range.
    [[nodiscard]] bool GetFields(Fields& out) const;

    // Each getter gives -1 when the value has no calendar fields.
    [[nodiscard]] int GetYear() const;
    [[nodiscard]] int GetMonth() const;
    [[nodiscard]] int GetDay() const;
    [[nodiscard]] int GetHour() const;
    [[nodiscard]] int GetMinute() const;
    [[nodiscard]] int GetSecond() const;

    // Equal: same status and, when valid, less than half a second apart. Two invalid
    // values are never equal; two null values are.
    [[nodiscard]] bool operator==(const COleDateTime& other) const;
    [[nodiscard]] bool operator!=(const COleDateTime& other) const { return !(*this == other); }
    // Chronological; false unless both are valid.
    [[nodiscard]] bool operator>(const COleDateTime& other) const;
    [[nodiscard]] bool operator<(const COleDateTime& other) const { return other > *this; }

    // strftime-style conversions %Y %m %d %H %I %M %S %p %y %%. A null value formats
    // as empty text, an invalid one as "Invalid DateTime".
    [[nodiscard]] QString Format(const char* pattern) const;

    // The day count as one continuous number (no split form), and back.
    [[nodiscard]] double ToContinuous() const { return ToContinuous(m_dt); }
    static double ToContinuous(double oleValue);
    static double FromContinuous(double days);

    // Current local date and time to the second.
    static COleDateTime GetCurrentTime();

    static constexpr double HalfSecond = 5.787037037037037e-6;

private:
    double m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12, day 1
// to 31), negative before it (H. Hinnant's algorithm).
[[nodiscard]] constexpr std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// True for the valid value within half a second of 0.0: "not read yet" or "no date found".
[[nodiscard]] bool IsUnsetDate(const COleDateTime& date);
