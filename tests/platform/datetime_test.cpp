/*
 * Pins down how COleDateTime stores, compares, formats and converts dates. A value is a double
 * counting days from 1899-12-30, with the time of day as its fraction and a status (valid, invalid
 * or null) beside it. The parameterised tests take calendar fields to the double and back, or
 * expect a refusal. The plain tests cover comparison, text and arithmetic around day zero.
 */
#include <gtest/gtest.h>

#include "platform/oledatetime.h"

namespace {

constexpr double Second = 1.0 / 86400.0;

// The status counts along with the number: two null dates are equal though one holds 0.0 and the
// other 5.0, while an invalid date does not even equal another invalid one with the same number.
TEST(DateValue, EqualityIsWithinHalfASecond) {
    const COleDateTime base(2020, 5, 6, 7, 8, 9);
    EXPECT_EQ(base, COleDateTime(base.Value() + 0.4 * Second, COleDateTime::valid));
    EXPECT_NE(base, COleDateTime(base.Value() + 0.6 * Second, COleDateTime::valid));
    const COleDateTime invalidA(0.0, COleDateTime::invalid);
    const COleDateTime invalidB(0.0, COleDateTime::invalid);
    EXPECT_FALSE(invalidA == invalidB);
    EXPECT_EQ(COleDateTime(0.0, COleDateTime::null), COleDateTime(5.0, COleDateTime::null));
    EXPECT_NE(base, COleDateTime(base.Value(), COleDateTime::invalid));
}

TEST(DateValue, LaterThanNeedsTwoValidValuesAndHandlesTheSplitForm) {
    const COleDateTime noonBefore(1899, 12, 29, 12, 0, 0);   // -1.5
    const COleDateTime morningBefore(1899, 12, 29, 6, 0, 0); // -1.25
    EXPECT_TRUE(noonBefore > morningBefore);
    EXPECT_FALSE(morningBefore > noonBefore);
    EXPECT_FALSE(COleDateTime(2.0, COleDateTime::invalid) > COleDateTime(1.0, COleDateTime::valid));
}

TEST(DateValue, UnsetIsValidAndWithinHalfASecondOfZero) {
    EXPECT_TRUE(IsUnsetDate(COleDateTime()));
    EXPECT_TRUE(IsUnsetDate(COleDateTime(0.4 * Second, COleDateTime::valid)));
    EXPECT_FALSE(IsUnsetDate(COleDateTime(0.6 * Second, COleDateTime::valid)));
    EXPECT_FALSE(IsUnsetDate(COleDateTime(0.0, COleDateTime::invalid)));
}

TEST(DateValue, FormatsNullEmptyAndInvalidAsText) {
    EXPECT_EQ(COleDateTime(0.0, COleDateTime::null).Format("%m/%d/%Y"), QString());
    EXPECT_EQ(COleDateTime(0.0, COleDateTime::invalid).Format("%m/%d/%Y"),
              QStringLiteral("Invalid DateTime"));
    EXPECT_EQ(COleDateTime(2014, 7, 4, 18, 22, 45).Format("%m/%d/%Y %I:%M:%S %p"),
              QStringLiteral("07/04/2014 06:22:45 PM"));
    EXPECT_EQ(COleDateTime(2014, 7, 4, 0, 5, 0).Format("%I:%M %p"), QStringLiteral("12:05 AM"));
}

struct CalendarCase {
    int year, month, day, hour, minute, second;
    double oleValue;
};

class CalendarConversion : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarConversion, ConvertsBothWays) {
    const CalendarCase& c = GetParam();
    const COleDateTime date(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_EQ(date.GetStatus(), COleDateTime::valid);
    EXPECT_NEAR(date.Value(), c.oleValue, 1e-9);
    COleDateTime::Fields f;
    ASSERT_TRUE(COleDateTime(c.oleValue, COleDateTime::valid).GetFields(f));
    EXPECT_EQ(f.year, c.year);
    EXPECT_EQ(f.month, c.month);
    EXPECT_EQ(f.day, c.day);
    EXPECT_EQ(f.hour, c.hour);
    EXPECT_EQ(f.minute, c.minute);
    EXPECT_EQ(f.second, c.second);
}

// 1900-01-01 06:00 is two and a quarter days after 1899-12-30, hence 2.25. The first and last rows
// are the ends of the range: CalendarRefusal expects the years 99 and 10000 to be refused.
INSTANTIATE_TEST_SUITE_P(KnownDays, CalendarConversion,
                         ::testing::Values(CalendarCase{100, 1, 1, 0, 0, 0, -657434.0},
                                           CalendarCase{1899, 12, 29, 12, 0, 0, -1.5},
                                           CalendarCase{1899, 12, 30, 0, 0, 0, 0.0},
                                           CalendarCase{1900, 1, 1, 6, 0, 0, 2.25},
                                           CalendarCase{2024, 2, 29, 0, 0, 0, 45351.0},
                                           CalendarCase{9999, 12, 31, 0, 0, 0, 2958465.0}));

struct BadDate {
    int year, month, day, hour, minute, second;
};

class CalendarRefusal : public ::testing::TestWithParam<BadDate> {};

TEST_P(CalendarRefusal, GivesInvalidStatus) {
    const BadDate& b = GetParam();
    const COleDateTime date(b.year, b.month, b.day, b.hour, b.minute, b.second);
    EXPECT_EQ(date.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(date.GetYear(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    ImpossibleDays, CalendarRefusal,
    ::testing::Values(BadDate{2023, 2, 29, 0, 0, 0}, BadDate{2023, 13, 1, 0, 0, 0},
                      BadDate{2023, 0, 1, 0, 0, 0}, BadDate{2023, 4, 31, 0, 0, 0},
                      BadDate{99, 12, 31, 0, 0, 0}, BadDate{10000, 1, 1, 0, 0, 0},
                      BadDate{2023, 1, 1, 24, 0, 0}));

TEST(DateValue, ContinuousCountAcrossTheEpoch) {
    // One hour after 1899-12-29 23:30 is 1899-12-30 00:30.
    const COleDateTime before(1899, 12, 29, 23, 30, 0);
    // 23:30 on 1899-12-29 is about -1.9792 in split form, and an hour added to that gives -1.9375,
    // which reads as 22:30 of the same day. As a running count it is about -0.0208, and an hour
    // more gives 0.0208, which is 00:30 on the 30th.
    const double shifted = COleDateTime::FromContinuous(before.ToContinuous() + 3600.0 / 86400.0);
    COleDateTime::Fields f;
    ASSERT_TRUE(COleDateTime(shifted, COleDateTime::valid).GetFields(f));
    EXPECT_EQ(f.day, 30);
    EXPECT_EQ(f.hour, 0);
    EXPECT_EQ(f.minute, 30);
}

} // namespace
