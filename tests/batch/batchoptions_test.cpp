/*
 * Checks how command-line words become batch settings, by parsing lists of arguments in memory;
 * the paths in them are plain text, and no such files are created. One table feeds single time
 * spans to ParseSpan, and the other tests pass whole argument lists to ParseBatchArguments. That
 * parser returns a BatchParse holding either options or an error, so each test looks first at
 * whether options are present and then at the fields or the message. Parameterised suites hold the
 * span forms and the refused argument lists, so a new case there is one more table entry.
 */
#include <gtest/gtest.h>

#include "tsl/batch/batchoptions.h"

namespace {

struct SpanCase {
    const char* text;
    // Empty means that the text must be refused. That differs from zero, which "0s" gives as a
    // valid span.
    std::optional<qint64> seconds;
};

class Span : public ::testing::TestWithParam<SpanCase> {};

TEST_P(Span, ReadsUnitsAndClockForms) {
    // Both sides are optionals, so one comparison covers both outcomes: two empty ones are equal,
    // and an empty one never equals a number, not even 0. The text is printed on failure because
    // the test's own name does not show it.
    EXPECT_EQ(ParseSpan(QString::fromUtf8(GetParam().text)), GetParam().seconds) << GetParam().text;
}

// A clock form with two parts is hours and minutes, so "02:30" is 2 * 3600 + 30 * 60 = 9000, not
// 150. A leading sign covers the whole span: "-1:00:00:01" is -(86400 + 1) = -86401. In the P
// forms an M after the T is minutes, so "PT1H30M" is 5400, while "P1M" before any T is refused, as
// is "P1Y". A T with nothing after it is refused too, even when days precede it.
INSTANTIATE_TEST_SUITE_P(
    Forms, Span,
    ::testing::Values(
        SpanCase{"1d2h3m4s", 93784}, SpanCase{"1h", 3600}, SpanCase{"90m", 5400},
        SpanCase{"45s", 45}, SpanCase{"1:02:03:04", 93784}, SpanCase{"02:03:04", 7384},
        SpanCase{"02:30", 9000}, SpanCase{"0s", 0}, SpanCase{"", std::nullopt},
        SpanCase{"1x", std::nullopt}, SpanCase{"1:60", std::nullopt}, SpanCase{"h", std::nullopt},
        SpanCase{"-1h", -3600}, SpanCase{"+90m", 5400}, SpanCase{"-1:00:00:01", -86401},
        SpanCase{"PT1H30M", 5400}, SpanCase{"P2D", 172800}, SpanCase{"P1W", 604800},
        SpanCase{"-P1DT2H3M4S", -93784}, SpanCase{"PT45S", 45}, SpanCase{"P", std::nullopt},
        SpanCase{"PT", std::nullopt}, SpanCase{"P1DT", std::nullopt}, SpanCase{"P1M", std::nullopt},
        SpanCase{"P1Y", std::nullopt}, SpanCase{"--1h", std::nullopt}));

// Keeps the order of the words, which matters to the parser: the action comes first, with neither
// a program name nor --batch before it.
QStringList Args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

TEST(BatchArguments, MirrorThePanels) {
    auto p = ParseBatchArguments(Args({"set", "--date", "2015-01-02", "a.jpg", "b"}));
    // ASSERT rather than EXPECT: it leaves the test when parsing failed, because the lines below
    // dereference the optional.
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->date, QDate(2015, 1, 2));
    // A part that was not given stays empty instead of becoming midnight, so the date alone can be
    // set.
    EXPECT_FALSE(p.options->time);
    EXPECT_EQ(p.options->paths, Args({"a.jpg", "b"}));

    p = ParseBatchArguments(Args({"adjust", "--remove", "1d2h", "--no-folders", "x"}));
    ASSERT_TRUE(p.options);
    // --remove stores the span negated: 1d2h is 86400 + 7200 = 93600, hence -93600. Adding and
    // removing share this one signed field.
    EXPECT_EQ(p.options->spanSeconds, -93600);
    EXPECT_FALSE(p.options->folders);
    EXPECT_TRUE(p.options->files);

    // The bare "--" ends the options, so "--odd" after it is taken as a path despite its dashes.
    p = ParseBatchArguments(
        Args({"copy-file-date", "--use", "modified", "--report", "json", "--", "--odd"}));
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->use, FileDateSource::Modified);
    EXPECT_EQ(p.options->report, ReportFormat::Json);
    EXPECT_EQ(p.options->paths, Args({"--odd"}));
    // Without --timeout the bound is empty, not a number standing for a default.
    EXPECT_FALSE(p.options->requestBoundMs);

    p = ParseBatchArguments(
        Args({"set", "--datetime", "1987-06-14T12:00", "--step", "1m30s", "x"}));
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->stepSeconds, 90);
    EXPECT_FALSE(ParseBatchArguments(Args({"set", "--step", "soon", "x"})).options);
    // --step is refused with adjust even though the rest of the line is valid; the set line above
    // accepts it.
    EXPECT_FALSE(ParseBatchArguments(Args({"adjust", "--add", "1h", "--step", "1m", "x"})).options);
    for (const auto& [value, source] : std::vector<std::pair<const char*, FileDateSource>>{
             {"created", FileDateSource::Created},
             {"name", FileDateSource::Name},
             {"gps", FileDateSource::Gps},
             {"digitized", FileDateSource::Digitized}}) {
        // The result goes into a variable of its own because p must keep the earlier set parse:
        // the check of keepModified after this loop still reads it.
        const BatchParse use = ParseBatchArguments(Args({"copy-file-date", "--use", value, "x"}));
        ASSERT_TRUE(use.options) << value;
        EXPECT_EQ(use.options->use, source) << value;
    }
    // The modified date is kept only when asked, by set and adjust.
    EXPECT_FALSE(p.options->keepModified);
    for (const char* action : {"set --time 08:30", "adjust --add 1h"}) {
        // Splitting at spaces works here because no word of these actions contains one. The option
        // under test and the path are appended afterwards.
        p = ParseBatchArguments(QString::fromLatin1(action).split(QLatin1Char(' ')) +
                                Args({"--keep-modified", "x"}));
        ASSERT_TRUE(p.options) << action;
        EXPECT_TRUE(p.options->keepModified) << action;
    }

    // The right moment of a reference photo, in the --datetime forms, or to the second.
    for (const auto& [moment, time] : std::vector<std::pair<const char*, QTime>>{
             {"2016-03-01T00:20", QTime(0, 20)}, {"2016:03:01 00:20:30", QTime(0, 20, 30)}}) {
        // The moment is passed as a single argument, since its second form has a space between
        // date and time.
        p = ParseBatchArguments(
            Args({"adjust", "--reference", "a.jpg", "--reference-date", moment, "x"}));
        ASSERT_TRUE(p.options) << moment;
        EXPECT_EQ(p.options->referencePath, QStringLiteral("a.jpg"));
        // Seconds left out count as zero: "2016-03-01T00:20" gives 00:20:00.
        EXPECT_EQ(p.options->referenceMoment, std::pair(QDate(2016, 3, 1), time)) << moment;
        // Parsing leaves the span empty: it depends on the date the reference photo shows, which
        // is not among the arguments.
        EXPECT_FALSE(p.options->spanSeconds);
    }

    p = ParseBatchArguments(Args({"adjust", "--add", "1h", "--timeout", "2.5", "x"}));
    ASSERT_TRUE(p.options);
    // The option is in seconds and the field in milliseconds: 2.5 * 1000 = 2500.
    EXPECT_EQ(p.options->requestBoundMs, 2500);
    // These are the two ends of the accepted range: 86400 seconds, a whole day, and 0.001 seconds,
    // one millisecond. The refused neighbours, 86401 and 0.0001, are among the BadArguments cases.
    EXPECT_EQ(ParseTimeoutSeconds(QStringLiteral("86400")), 86'400'000);
    EXPECT_EQ(ParseTimeoutSeconds(QStringLiteral("0.001")), 1);
}

// --zone: a sign, hours 00 to 14 and minutes, or Z; for the actions that write capture dates.
TEST(BatchArguments, ZonesAreReadOrRefused) {
    // An empty second value marks a refused zone. The sign covers hours and minutes together:
    // "-03:30" is -(3 * 3600 + 30 * 60) = -12600. Fourteen hours is the limit with the minutes
    // counted, so "+14:00" passes and "+14:30" does not.
    const std::pair<const char*, std::optional<qint64>> zones[] = {{"+09:00", 32400},
                                                                   {"-03:30", -12600},
                                                                   {"+05:45", 20700},
                                                                   {"Z", 0},
                                                                   {"+00:00", 0},
                                                                   {"-00:00", 0},
                                                                   {"+14:00", 50400},
                                                                   {"-12:00", -43200},
                                                                   {"+9:00", std::nullopt},
                                                                   {"09:00", std::nullopt},
                                                                   {"+0900", std::nullopt},
                                                                   {"+14:30", std::nullopt},
                                                                   {"+15:00", std::nullopt},
                                                                   {"+09:60", std::nullopt},
                                                                   {"UTC", std::nullopt},
                                                                   {"z", std::nullopt},
                                                                   {"", std::nullopt},
                                                                   {"+09:00:00", std::nullopt}};
    for (const auto& [text, seconds] : zones) {
        for (const char* action : {"set --time 08:30", "adjust --add 1h", "copy-file-date"}) {
            const BatchParse p =
                ParseBatchArguments(QString::fromLatin1(action).split(QLatin1Char(' ')) +
                                    QStringList{QStringLiteral("--zone"), QString::fromLatin1(text),
                                                QStringLiteral("x")});
            // The std::string is needed because two char pointers can't be joined with +. The
            // trace lasts to the end of this pass and names the action and zone in any failure
            // within it.
            SCOPED_TRACE(std::string(action) + " --zone '" + text + "'");
            // Stops on a mismatch, so the branch below dereferences options only when they are
            // there.
            ASSERT_EQ(p.options.has_value(), seconds.has_value()) << p.error.toStdString();
            if (seconds) {
                EXPECT_EQ(p.options->zoneSeconds, seconds);
            } else {
                // The wording is checked so that a refusal for some other reason does not pass for
                // a refused zone.
                EXPECT_TRUE(p.error.contains(QStringLiteral("is not a zone")))
                    << p.error.toStdString();
            }
        }
    }
    // No --zone leaves the field empty, which must stay distinct from the 0 that "Z" gives.
    EXPECT_FALSE(
        ParseBatchArguments(Args({"adjust", "--add", "1h", "x"})).options->zoneSeconds.has_value());
    // File times have no zone.
    EXPECT_FALSE(ParseBatchArguments(Args({"copy-to-created", "--zone", "+01:00", "x"})).options);
    EXPECT_TRUE(BatchUsage().contains(QStringLiteral("--zone")));
}

// Folder rows are left out unless asked for; the last of --folders and --no-folders counts.
TEST(BatchArguments, FolderRowsOnlyWithFolders) {
    const std::pair<std::vector<const char*>, bool> cases[] = {
        {{}, false},
        {{"--folders"}, true},
        {{"--no-folders"}, false},
        {{"--no-folders", "--folders"}, true},
        {{"--folders", "--no-folders"}, false},
    };
    for (const auto& [options, folders] : cases) {
        QStringList arguments = Args({"adjust", "--add", "1h"});
        // The options go between the span and the path in the order of the table, since that order
        // decides the result.
        for (const char* option : options)
            arguments << QString::fromLatin1(option);
        arguments << QStringLiteral("x");
        const BatchParse p = ParseBatchArguments(arguments);
        ASSERT_TRUE(p.options) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(p.options->folders, folders) << arguments.join(QLatin1Char(' ')).toStdString();
        // The folder options must not disturb the neighbouring settings: files are listed and
        // subfolders entered in all five cases.
        EXPECT_TRUE(p.options->files);
        EXPECT_TRUE(p.options->subfolders);
    }
    EXPECT_TRUE(BatchUsage().contains(QStringLiteral("--folders")));
}

// Each parameter is one complete argument list, not a single bad word, so a case can also be about
// something left out or combined wrongly.
class BadArguments : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(BadArguments, AreUsageErrors) {
    QStringList args;
    for (const char* a : GetParam())
        args << QString::fromUtf8(a);
    const BatchParse p = ParseBatchArguments(args);
    EXPECT_FALSE(p.options);
    // A refusal must come with a message; empty options alone would leave the user without a
    // reason.
    EXPECT_FALSE(p.error.isEmpty());
}

// An argument with a line break or another control character in it is quoted escaped: the
// error stays one line.
TEST(BatchArguments, ErrorsAreOneLineWhateverTheArgumentsHold) {
    const struct {
        QStringList args;
        // A piece of the expected error. The doubled backslashes are C++ escapes, so the text
        // looked for holds a backslash, x and two hex digits, or a backslash, u and four. Each
        // character is escaped by itself: CR LF becomes \x0d\x0a.
        const char* shown;
    } cases[] = {
        {{QStringLiteral("a\nb")}, "'a\\x0ab'"},
        {{QStringLiteral("set"), QStringLiteral("--date"), QStringLiteral("2015\r\n01")},
         "'2015\\x0d\\x0a01'"},
        {{QStringLiteral("undo"), QStringLiteral("--date=1"), QString(QChar(0x2028))}, "--date"},
        {{QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1\u2029h")},
         "'1\\u2029h'"},
    };
    for (const auto& c : cases) {
        const BatchParse p = ParseBatchArguments(c.args);
        ASSERT_FALSE(p.options) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.shown))) << p.error.toStdString();
        // Looks at the whole message, not just the quoted piece. U+2028 and U+2029 are tested by
        // name because they separate lines and paragraphs in Unicode but lie far above the control
        // range below 0x20.
        for (const QChar ch : p.error)
            EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7f && ch.unicode() != 0x2028 &&
                        ch.unicode() != 0x2029)
                << p.error.toStdString();
    }
}

// Many cases sit just beyond something accepted elsewhere: February 29 in a year that is not a
// leap year, a date without any path, or a second of 60. "1e3" is refused as a timeout although it
// would be 1000 seconds, within the range, so exponents are not read. In the case ending in
// "--timeout" the option has no value after it. When a rule of the parser is loosened, the
// matching entry here has to move to a test of accepted arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(std::vector<const char*>{}, std::vector<const char*>{"rename", "a"},
                      std::vector<const char*>{"set", "a.jpg"},
                      std::vector<const char*>{"set", "--date", "2023-02-29", "a.jpg"},
                      std::vector<const char*>{"set", "--time", "25:00", "a.jpg"},
                      std::vector<const char*>{"set", "--date", "2015-01-02"},
                      std::vector<const char*>{"adjust", "a.jpg"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--remove", "1h", "a"},
                      std::vector<const char*>{"copy-to-created", "--use", "modified", "a"},
                      std::vector<const char*>{"copy-file-date", "--use", "accessed", "a"},
                      std::vector<const char*>{"copy-to-created", "--keep-modified", "a"},
                      std::vector<const char*>{"copy-file-date", "--keep-modified", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--report", "xml", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "0", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "-5", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "0.0001", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "1e3", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "nan", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--timeout", "86401", "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "a", "--timeout"},
                      // The reference photo: both halves, alone, with a span, on another action,
                      // a moment that is none.
                      std::vector<const char*>{"adjust", "--reference", "a", "a"},
                      std::vector<const char*>{"adjust", "--reference-date", "2016-03-01T00:20",
                                               "a"},
                      std::vector<const char*>{"adjust", "--add", "1h", "--reference", "a",
                                               "--reference-date", "2016-03-01T00:20", "a"},
                      std::vector<const char*>{"set", "--time", "08:30", "--reference", "a",
                                               "--reference-date", "2016-03-01T00:20", "a"},
                      std::vector<const char*>{"adjust", "--reference", "a", "--reference-date",
                                               "2016-02-30T00:20", "a"},
                      std::vector<const char*>{"adjust", "--reference", "a", "--reference-date",
                                               "2016-03-01T00:20:60", "a"},
                      std::vector<const char*>{"adjust", "--reference", "a", "--reference", "b",
                                               "--reference-date", "2016-03-01T00:20", "a"}));

} // namespace
