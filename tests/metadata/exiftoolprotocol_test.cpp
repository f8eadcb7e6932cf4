// ExifTool's stay-open protocol as text, without ExifTool: the commands, and the reading of the
// answers (summary lines, short listings, answers about several files, error output).

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolprotocol.h"

using namespace ExifToolProtocol;

namespace {

// --- Commands ----------------------------------------------------------------------------

struct CommandCase {
    // Becomes part of the test's name through the lambda at the end of the suite, so it has to be
    // unique there and hold only characters gtest accepts in a name: no spaces or dashes.
    const char* name;
    RequestKind kind;
    // They go out in this order, one per line, between the kind's own options and -echo4. Nothing
    // is quoted: "/p/a b.jpg" stays one argument because only a line end separates arguments.
    std::vector<std::string> arguments;
    // Stands twice in the text: 12 gives {ready12} after -echo4 and the closing -execute12.
    std::uint64_t n;
    // The whole text byte for byte, with CR LF after every line, the last one included.
    std::string expected;
};

class RequestTextTest : public testing::TestWithParam<CommandCase> {};

// Each request is its kind's options, one argument per line, and the lines that ask for the
// marker of its own number on both outputs; and the marker it asks for is the very line that
// ends its answer.
TEST_P(RequestTextTest, IsExactAndAsksForTheMarkerThatEndsItsAnswer) {
    const CommandCase& c = GetParam();
    const std::string text = RequestText(c.kind, c.arguments, c.n);
    EXPECT_EQ(text, c.expected);

    // These are views, not copies, so text has to outlive them; that is why it is a named variable
    // and not a temporary.
    const std::vector<std::string_view> lines = Lines(text);
    // An ASSERT, because the unsigned size() - 3 below would wrap around on a shorter list and
    // index far outside it.
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, since the number of options and arguments before differs by case: the
    // last three lines are -echo4, the marker and -executeN.
    EXPECT_EQ(lines[lines.size() - 3], "-echo4");
    AnswerFrame frame;
    // The marker is taken from the request itself and not typed again, so a change to its form on
    // one side only, the request's or the frame's, fails here. For n = 12 the frame gets
    // "answer\n{ready12}\n".
    frame.Append("answer\n" + std::string(lines[lines.size() - 2]) + "\n");
    // Another request's number must not match, and asking for it must leave the buffered text
    // alone: the next line still has to get the answer out of the same frame.
    EXPECT_FALSE(frame.TakeAnswer(c.n + 1).has_value());
    // The marker's line is cut off, while the line break that ends the answer's own last line
    // stays.
    EXPECT_EQ(frame.TakeAnswer(c.n), std::optional<std::string>("answer\n"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, RequestTextTest,
    testing::Values(
        CommandCase{"Listing", RequestKind::Listing, {"/p/a b.jpg"}, 1,
                    "-fast\r\n-G\r\n-t\r\n-m\r\n/p/a b.jpg\r\n-echo4\r\n{ready1}\r\n-execute1\r\n"},
        CommandCase{"Read", RequestKind::Read, {"-DateTimeOriginal", "/p/a.jpg"}, 12,
                    "-overwrite_original_in_place\r\n-DateTimeOriginal\r\n/p/a.jpg\r\n-echo4\r\n{ready12}\r\n-execute12\r\n"},
        CommandCase{"Write", RequestKind::Write, {"-o", "/w/new.jpg", "-DateTimeOriginal=2010:07:04 09:05:00", "/w/in.jpg"}, 3,
                    "-o\r\n/w/new.jpg\r\n-DateTimeOriginal=2010:07:04 09:05:00\r\n/w/in.jpg\r\n-echo4\r\n{ready3}\r\n-execute3\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ExifToolProtocol, ArgumentsCarryNoLineBreakAndAssignmentsNameTheirCopy) {
    EXPECT_FALSE(HasLineBreak("/p/a b.jpg"));
    // With one argument per line, a break inside a path would turn it into two arguments, the
    // second of them possibly an option.
    EXPECT_TRUE(HasLineBreak("/p/a\nb.jpg"));
    EXPECT_TRUE(HasLineBreak("/p/a\rb.jpg"));
    // The length is given because a view made from the plain literal would end at the NUL and hold
    // just "/p/a". A NUL counts as a break as well.
    EXPECT_TRUE(HasLineBreak(std::string_view("/p/a\0b.jpg", 10)));
    // An empty group leaves out the "Group:" prefix. An empty text still yields the assignment
    // with nothing after "=", which exiftool takes as deleting the tag.
    EXPECT_EQ(AssignmentArguments({{"", "DateTimeOriginal", "2015:07:02 08:30:00+02:00"},
                                   {"Track1", "MediaCreateDate", "2015:07:02 06:30:00"},
                                   {"XMP-exif", "DateTimeOriginal", ""}}),
              (std::vector<std::string>{"-DateTimeOriginal=2015:07:02 08:30:00+02:00",
                                        "-Track1:MediaCreateDate=2015:07:02 06:30:00",
                                        "-XMP-exif:DateTimeOriginal="}));
    EXPECT_EQ(StartArguments("/usr/bin/exiftool"),
              (std::vector<std::string>{"/usr/bin/exiftool", "-stay_open", "True", "-@", "-"}));
}

// --- Lines and white space ---------------------------------------------------------------

TEST(ExifToolProtocol, LinesEndAtLfCrOrCrLfAndTrimmedDropsOnlyTheOuterSpace) {
    using V = std::vector<std::string_view>;
    // CR LF counts as one end, otherwise an empty line would appear between "a" and "b". The last
    // line needs no end to be listed.
    EXPECT_EQ(Lines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    // A final line end closes its line and does not open an empty one after it.
    EXPECT_EQ(Lines("a\n"), (V{"a"}));
    EXPECT_EQ(Lines("a\r"), (V{"a"}));
    // LF followed by CR LF is two ends: only a CR directly before an LF joins with it.
    EXPECT_EQ(Lines("\n\r\n"), (V{"", ""}));
    EXPECT_EQ(Lines("\n\n"), (V{"", ""}));
    EXPECT_TRUE(Lines("").empty());
    EXPECT_EQ(Trimmed(" \t a  b \r\n"), "a  b");
    EXPECT_EQ(Trimmed(" \r\n\v\f"), "");
}

// --- Summary lines -----------------------------------------------------------------------

struct SummaryCase {
    const char* answer;
    // Compared for equality, not as a minimum: two files created do not satisfy a count of 1.
    std::size_t count;
    // True when some line of the answer, apart from its indent and line end, is exactly the count
    // and "image files created". Text before or after that spoils the line, and an empty answer is
    // false even for a count of 0.
    bool created;
};

class SummaryTest : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, ReadsTheCountOfFilesCreated) {
    EXPECT_EQ(ReportsFilesCreated(GetParam().answer, GetParam().count), GetParam().created)
        << GetParam().answer << " / " << GetParam().count;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, SummaryTest,
    testing::Values(
        SummaryCase{"    1 image files created\n", 1, true},
        SummaryCase{"    1 image files created\r\n", 1, true},
        SummaryCase{"    1 image files created", 1, true},
        SummaryCase{"    2 image files created\n", 1, false},
        SummaryCase{"   11 image files created\n", 1, false},          // the count is read whole
        SummaryCase{"   11 image files created\n", 11, true},
        SummaryCase{"10000 image files created\n", 10000, true},       // wider than the indent
        SummaryCase{"    0 image files updated\n    1 image files created\n", 1, true},
        SummaryCase{"    1 image files updated\n", 1, false},          // in place is not a new file
        SummaryCase{"    0 image files created\n    1 files weren't created due to errors\n", 1, false},
        SummaryCase{"    1 image files created, or not\n", 1, false},
        SummaryCase{"x1 image files created\n", 1, false},
        SummaryCase{"", 0, false}));
// clang-format on

// --- Short listings with groups ----------------------------------------------------------

TEST(ExifToolProtocol, ParseDateCopiesKeepsGroupTagAndWholeText) {
    // The input mixes CR LF, LF and a lone CR on purpose. A copy needs its "[" in the first column
    // and a colon after the tag, so the warning, the indented line and the one without a colon are
    // passed over.
    const std::vector<DateCopy> copies = ParseDateCopies(
        "[ExifIFD]       DateTimeOriginal                : 2014:07:04 10:00:00\r\n"
        "[XMP-exif]      DateTimeOriginal                : 2014:07:04 10:00:00.25+02:00\n"
        "Warning: [minor] Something odd\n"
        "  [Indented]    Tag                             : not a copy line\n"
        "[NoColon]       Tag\n"
        "[Track1]        MediaCreateDate                 : 0000:00:00 00:00:00\r"
        "[QuickTime]     CreateDate                      :   \n");
    // Copies keep the listing's order, and the text is whole although it has colons itself. A zero
    // date and an empty text are still copies; judging them is left to the caller.
    EXPECT_EQ(copies, (std::vector<DateCopy>{
                          {"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"},
                          {"XMP-exif", "DateTimeOriginal", "2014:07:04 10:00:00.25+02:00"},
                          {"Track1", "MediaCreateDate", "0000:00:00 00:00:00"},
                          {"QuickTime", "CreateDate", ""}}));
    // This listing has no groups and gives the tag's description instead of its name.
    EXPECT_EQ(DateTimeOriginalIn("Date/Time Original              : 2010:07:04 09:05:00\n"),
              "2010:07:04 09:05:00");
    EXPECT_EQ(DateTimeOriginalIn("Create Date : 2010:07:04 09:05:00\n"), "");
}

// --- Answers about several files ---------------------------------------------------------

struct FilesCase {
    const char* name;
    // A "======== path" line opens each file's part, and the copies below belong to that file
    // until the next such line.
    std::string answer;
    // For each of /p/a.jpg and /p/b.jpg: the groups and texts of its copies; nullopt when the
    // answer can't be read.
    std::optional<std::vector<std::vector<DateCopy>>> expected;
};

class FilesAnswerTest : public testing::TestWithParam<FilesCase> {};

TEST_P(FilesAnswerTest, GivesEachFileItsOwnCopiesOrNothing) {
    // The headers must match these paths one for one and in this order. A single mismatch rejects
    // the whole answer, so that no file is given another's dates.
    EXPECT_EQ(DateCopiesOfFiles(GetParam().answer, {"/p/a.jpg", "/p/b.jpg"}), GetParam().expected);
}

// The two files' dates differ in every part, so a copy handed to the wrong file shows up in the
// comparison.
const DateCopy A{"ExifIFD", "DateTimeOriginal", "2010:07:04 09:05:00"};
const DateCopy B{"ExifIFD", "DateTimeOriginal", "2011:08:05 10:06:01"};
const DateCopy BXmp{"XMP-exif", "DateTimeOriginal", "2011:08:05 10:06:01+02:00"};
// Same text as B, so only group and tag tell the two apart.
const DateCopy BModify{"IFD0", "ModifyDate", "2011:08:05 10:06:01"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, FilesAnswerTest,
    testing::Values(
        FilesCase{"OneCopyEach",
                  "======== /p/a.jpg\n[ExifIFD]  DateTimeOriginal  : 2010:07:04 09:05:00\n"
                  "======== /p/b.jpg\r\n[ExifIFD] DateTimeOriginal : 2011:08:05 10:06:01\r\n",
                  std::vector<std::vector<DateCopy>>{{A}, {B}}},
        FilesCase{"NoneAndSeveral",
                  "======== /p/a.jpg\n"
                  "======== /p/b.jpg\n[IFD0] ModifyDate : 2011:08:05 10:06:01\n"
                  "[ExifIFD] DateTimeOriginal : 2011:08:05 10:06:01\n"
                  "[XMP-exif] DateTimeOriginal : 2011:08:05 10:06:01+02:00\n"
                  "    2 image files read\n",
                  std::vector<std::vector<DateCopy>>{{}, {BModify, B, BXmp}}},
        FilesCase{"HeadersOutOfOrder",
                  "======== /p/b.jpg\n======== /p/a.jpg\n", std::nullopt},
        FilesCase{"AFileMissing",
                  "======== /p/a.jpg\n[ExifIFD] Date/Time Original : 2010:07:04 09:05:00\n", std::nullopt},
        FilesCase{"AFileTooMany",
                  "======== /p/a.jpg\n======== /p/b.jpg\n======== /p/c.jpg\n", std::nullopt},
        FilesCase{"ACopyBeforeTheFirstHeader",
                  "[ExifIFD] DateTimeOriginal : 2010:07:04 09:05:00\n======== /p/a.jpg\n======== /p/b.jpg\n", std::nullopt},
        FilesCase{"APathThatOnlyStartsLikeTheOther",
                  "======== /p/a.jpg.bak\n======== /p/b.jpg\n", std::nullopt},
        FilesCase{"NoAnswer", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- Error output of a write of several files --------------------------------------------

TEST(ExifToolProtocol, MessagesGoToTheirFileAndGeneralOnesToEvery) {
    // "/w/in/1" begins both paths, so comparing less than the whole path would mix up their
    // messages.
    const std::vector<std::string> paths{"/w/in/1.jpg", "/w/in/11.jpg"};
    const auto messages = MessagesPerFile("Warning: [minor] Odd maker notes - /w/in/11.jpg\n"
                                          "Warning: Something for all\r\n"
                                          "\n"
                                          "Warning: Bad IFD - /w/in/1.jpg\n",
                                          paths);
    ASSERT_TRUE(messages.has_value());
    // One text per path, in the order of paths. The " - path" ending is removed, the empty line
    // dropped and CR LF turned into LF; the general warning keeps its place among each file's own.
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "Warning: Something for all\nWarning: Bad IFD\n",
                             "Warning: [minor] Odd maker notes\nWarning: Something for all\n"}));
    // No output is a valid result with an empty text per path, unlike the nullopt that an error
    // gives.
    EXPECT_EQ(MessagesPerFile("", paths), (std::vector<std::string>{"", ""}));
    // An error, wherever it stands, concerns the whole request.
    EXPECT_FALSE(
        MessagesPerFile("Warning: x - /w/in/1.jpg\nError: Not a valid JPEG - /w/in/11.jpg\n", paths)
            .has_value());
    // The indent must not hide the error.
    EXPECT_FALSE(MessagesPerFile("   Error: indented\n", paths).has_value());
}

// --- The assignments that put old copies back ---------------------------------------------

TEST(RestoringAssignments, SetsEveryWantedCopyAndDeletesTheOthers) {
    const DateCopy exifNow{"ExifIFD", "DateTimeOriginal", "2015:07:02 08:30:00"};
    const DateCopy xmpNow{"XMP-exif", "DateTimeOriginal", "2015:07:02 08:30:00+02:00"};
    const DateCopy exifBefore{"ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"};
    // Copies are matched by group and tag: ExifIFD's exists in both lists and gets its old text,
    // while XMP-exif's exists only now and is deleted by an empty assignment.
    EXPECT_EQ(AssignmentArguments(RestoringAssignments({exifNow, xmpNow}, {exifBefore})),
              (std::vector<std::string>{"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00",
                                        "-XMP-exif:DateTimeOriginal="}));
    // A wanted copy is set even when the file has none now.
    EXPECT_EQ(AssignmentArguments(RestoringAssignments({}, {exifBefore})),
              (std::vector<std::string>{"-ExifIFD:DateTimeOriginal=2014:07:04 10:00:00"}));
}

} // namespace
