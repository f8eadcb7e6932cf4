// Capture dates through the library's bridge and the real exiftool: the tag priority, writing,
// temporary copies for paths the code page cannot hold, and the file record's metadata cache.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "testsupport.h"
#include "platform/codepage.h"
#include "platform/privatefolder.h"
#include "platform/files.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/photowrite.h"

using namespace metadatatest;

namespace {

// Checks the capture date functions by their effect on small files: a test makes a photo or movie
// in its own folder, puts dates in with SetTags, calls the library and compares what comes back or
// what the file then holds. The other fixtures derive from this one, so they share the
// process-wide bridge, which has to be started before a request and is stopped after the suite.
// Where it matters how a date was reached, the growth of the bridge's request counter tells a
// reading in place or a cached answer from a question to ExifTool.
class CaptureDateTest : public testing::Test {
protected:
    // googletest calls this once for each suite, including those of the derived fixtures that
    // inherit it, so the tests of one suite share a running ExifTool while the next suite starts
    // it again.
    static void SetUpTestSuite() {
        ASSERT_TRUE(ExifToolBridge::Instance().Start(ExifToolProgramBytes()))
            << ExifToolBridge::Instance().LastErrorText();
    }
    static void TearDownTestSuite() { ExifToolBridge::Instance().Stop(); }

    // A running count, which earlier tests of the suite have already raised. Take its value just
    // before the step in question and compare the difference; an absolute number would depend on
    // which tests ran before.
    static std::uint64_t Requests() { return ExifToolBridge::Instance().RequestCounter(); }

    testsupport::TempDir m_dir;
};

// --- Tag priority ------------------------------------------------------------------------

enum class Sample { Jpeg, Movie, Mp4, JpegCopiedAsMp3 };

// The expected result is told by status and year together. With a status other than valid the date
// fields are not looked at; with valid and year 0 the date must be the unset one; otherwise the
// six fields must match to the second.
struct PriorityCase {
    const char* name;
    Sample sample;
    QStringList assignments;              // set with the exiftool command line
    std::optional<long long> mediaCreate; // movies only
    COleDateTime::DateTimeStatus status;
    int year, month, day, hour, minute, second; // year 0: no capture date
};

// Takes the running bridge and the folder from CaptureDateTest and adds the parameter through
// WithParamInterface. Deriving from TestWithParam instead would bring in testing::Test a second
// time.
class CapturePriorityTest : public CaptureDateTest,
                            public testing::WithParamInterface<PriorityCase> {};

// Builds the sample, sets its tags, renames it if the case asks for that, and only then reads. The
// order matters: the tags must be in the file before the reading, and the rename must come after
// the tagging so that the tagging still sees a .jpg name.
TEST_P(CapturePriorityTest, FindsTheDateByTagPriority) {
    const PriorityCase& c = GetParam();
    QString path;
    switch (c.sample) {
    case Sample::Jpeg:
    case Sample::JpegCopiedAsMp3:
        path = m_dir.File("sample.jpg");
        ASSERT_TRUE(MakeJpeg(path));
        break;
    case Sample::Movie:
    case Sample::Mp4:
        path = m_dir.File(c.sample == Sample::Movie ? "sample.mov" : "sample.mp4");
        // The dates given to the movie lie in different years, so the year found tells which was
        // taken: 2014 is the track's, 2015 the media's where a case gives one. No case expects
        // 2013, so a result of that year means the search took a date it should have passed over.
        ASSERT_TRUE(MakeMovie(
            path, {UtcSeconds(2013, 1, 1, 0, 0, 0), UtcSeconds(2014, 5, 1, 9, 0, 0), c.mediaCreate},
            c.sample == Sample::Mp4));
        break;
    }
    if (!c.assignments.isEmpty()) {
        ASSERT_TRUE(SetTags({{path, c.assignments}}));
    }
    // The file is still a JPEG with a good DateTimeOriginal of 2010. That the case expects no date
    // therefore shows that the .mp3 ending decides, not the content.
    if (c.sample == Sample::JpegCopiedAsMp3) {
        const QString raw = m_dir.File("sample.mp3");
        ASSERT_TRUE(QFile::rename(path, raw));
        path = raw;
    }
    // The second argument is false, so the stored time is taken as it stands and the cases don't
    // depend on the time zone of the machine that runs them.
    const COleDateTime date = ExtractCaptureDate(path, false);
    ASSERT_EQ(date.GetStatus(), c.status);
    // An invalid date, such as 30 February, has no fields worth comparing; its status is the whole
    // result.
    if (c.status != COleDateTime::valid)
        return;
    if (c.year == 0)
        EXPECT_TRUE(IsUnsetDate(date)) << date.Format("%Y-%m-%d %H:%M:%S").toStdString();
    else
        EXPECT_EQ(date.Format("%Y-%m-%d %H:%M:%S"),
                  COleDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second)
                      .Format("%Y-%m-%d %H:%M:%S"));
}

// "-TAG#=" has ExifTool store a value without its usual conversion, which is how 30 February and
// the zero date get into the files as written. The two end differently: the impossible date gives
// an invalid status, the zero date a valid but unset one. The zero date also ends the search, so
// the movie's media date of 2015 is not used in its place.
INSTANTIATE_TEST_SUITE_P(Files, CapturePriorityTest,
                         testing::Values(PriorityCase{"JpegDateTimeOriginal",
                                                      Sample::Jpeg,
                                                      {"-DateTimeOriginal=2010:07:04 09:05:00"},
                                                      std::nullopt,
                                                      COleDateTime::valid,
                                                      2010,
                                                      7,
                                                      4,
                                                      9,
                                                      5,
                                                      0},
                                         PriorityCase{"JpegWithoutDate",
                                                      Sample::Jpeg,
                                                      {},
                                                      std::nullopt,
                                                      COleDateTime::valid,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0},
                                         PriorityCase{"JpegImpossibleDate",
                                                      Sample::Jpeg,
                                                      {"-DateTimeOriginal#=2010:02:30 10:00:00"},
                                                      std::nullopt,
                                                      COleDateTime::invalid,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0},
                                         PriorityCase{"MovieMediaBeforeTrack",
                                                      Sample::Movie,
                                                      {},
                                                      UtcSeconds(2015, 6, 1, 10, 20, 30),
                                                      COleDateTime::valid,
                                                      2015,
                                                      6,
                                                      1,
                                                      10,
                                                      20,
                                                      30},
                                         PriorityCase{"Mp4TrackWithoutMedia",
                                                      Sample::Mp4,
                                                      {},
                                                      std::nullopt,
                                                      COleDateTime::valid,
                                                      2014,
                                                      5,
                                                      1,
                                                      9,
                                                      0,
                                                      0},
                                         PriorityCase{"MovieDateTimeOriginalFirst",
                                                      Sample::Movie,
                                                      {"-DateTimeOriginal=2009:09:09 09:09:09"},
                                                      UtcSeconds(2015, 6, 1, 10, 20, 30),
                                                      COleDateTime::valid,
                                                      2009,
                                                      9,
                                                      9,
                                                      9,
                                                      9,
                                                      9},
                                         PriorityCase{"MovieZeroDateTimeOriginalEndsTheSearch",
                                                      Sample::Movie,
                                                      {"-DateTimeOriginal#=0000:00:00 00:00:00"},
                                                      UtcSeconds(2015, 6, 1, 10, 20, 30),
                                                      COleDateTime::valid,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0},
                                         PriorityCase{"Mp3NeverReachesExifTool",
                                                      Sample::JpegCopiedAsMp3,
                                                      {"-DateTimeOriginal=2010:07:04 09:05:00"},
                                                      std::nullopt,
                                                      COleDateTime::valid,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0}),
                         [](const testing::TestParamInfo<PriorityCase>& info) {
                             // The case's name becomes part of the test's name, so it has to be
                             // unique within the list and made of letters and digits; a space or a
                             // hyphen would be rejected by googletest.
                             return std::string(info.param.name);
                         });

TEST_F(CaptureDateTest, ConvertsFromUtcWithTheOffsetOfTheDate) {
    const QString july = m_dir.File("july.jpg");
    const QString january = m_dir.File("january.jpg");
    ASSERT_TRUE(MakeJpeg(july) && MakeJpeg(january));
    ASSERT_TRUE(SetTags({{july, {"-DateTimeOriginal=2010:07:04 09:05:00"}},
                         {january, {"-DateTimeOriginal=2010:01:04 09:05:00"}}}));
    {
        // In a POSIX zone text a positive number lies west of Greenwich: EST5 is UTC-5 and has no
        // summer time. 09:05 taken as UTC becomes 04:05, while the call with false leaves 09:05
        // alone in the same zone.
        testsupport::ScopedTimeZone zone("EST5");
        EXPECT_EQ(ExtractCaptureDate(july, true), COleDateTime(2010, 7, 4, 4, 5, 0));
        EXPECT_EQ(ExtractCaptureDate(july, false), COleDateTime(2010, 7, 4, 9, 5, 0));
    }
    {
        // Central European time with its summer time from the last Sunday of March to the last
        // Sunday of October. The July date moves by two hours to 11:05 and the January one by one
        // hour to 10:05. An offset taken from the day the test runs would get one of them wrong.
        testsupport::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(ExtractCaptureDate(july, true), COleDateTime(2010, 7, 4, 11, 5, 0));
        EXPECT_EQ(ExtractCaptureDate(january, true), COleDateTime(2010, 1, 4, 10, 5, 0));
    }
}

// --- Writing -----------------------------------------------------------------------------

TEST_F(CaptureDateTest, WritesTheDateWithoutTheQuotationMarks) {
    const QString path = m_dir.File("write.jpg");
    ASSERT_TRUE(MakeJpeg(path));
    // Filled beforehand so that the empty message after the write proves that a success clears it.
    // Had it started empty, a function that never touched it would pass as well.
    QByteArray message = "old";
    ASSERT_TRUE(WriteDateTimeOriginal("2015:01:02 08:30:00", path, message)) << message.constData();
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadRawTag(path, QStringLiteral("DateTimeOriginal")),
              QByteArray("2015:01:02 08:30:00"));
    QByteArray value, error;
    ASSERT_TRUE(ReadDateTimeOriginal(value, path, error)) << error.constData();
    EXPECT_EQ(value, "2015:01:02 08:30:00");

    // An empty date text is no date (and never an assignment that deletes the tag): the tag
    // stays as it was.
    EXPECT_FALSE(WriteDateTimeOriginal("", path, message));
    EXPECT_NE(message.indexOf("Not a date"), -1) << message.constData();
    EXPECT_EQ(ReadRawTag(path, QStringLiteral("DateTimeOriginal")),
              QByteArray("2015:01:02 08:30:00"));
}

// The content is a JPEG that could take the date, so the refusal comes from the name alone. Note
// that the message is cleared although the call fails: a caller has to go by the return value and
// can't take an empty message for success.
TEST_F(CaptureDateTest, WritingASoundFileFailsWithoutAskingExifTool) {
    const QString path = m_dir.File("song.mp3");
    ASSERT_TRUE(MakeJpeg(path));
    const std::uint64_t before = Requests();
    QByteArray message = "old";
    EXPECT_FALSE(WriteDateTimeOriginal("2015:01:02 08:30:00", path, message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(Requests(), before);
}

// --- Every type whose dates ExifTool writes -------------------------------------------------

// One small file of each type, made here: by ffmpeg (still images and movies), by wrapping
// ffmpeg's JPEG XL codestream in the ISO BMFF container, or as a TIFF under a RAW type's name
// where ExifTool takes a TIFF for that type (the TIFF-based RAW formats). Each takes a set date
// and a shift; a file ExifTool refuses fails with its reason, untouched.
struct FormatCase {
    // The extension the file gets and the kind of file it is made from are separate, so the many
    // RAW types share a single TIFF, and "jxl" can be tried both as a bare codestream and in its
    // container.
    const char* extension;
    const char* made;    // "tiff": ffmpeg's TIFF renamed; "jxl-box": JPEG XL in its container;
                         // otherwise ffmpeg's own output for the extension
    const char* refusal; // empty: written; otherwise part of ExifTool's reason
};

class FormatTest : public CaptureDateTest, public testing::WithParamInterface<FormatCase> {
protected:
    // The file, made once per kind for the whole suite.
    static QString Made(const QString& folder, const char* made) {
        // Returns the path of the made file, or an empty string if ffmpeg or the wrapping failed,
        // which the test turns into a skip rather than a failure. A file that is already there is
        // handed out again without running ffmpeg.
        const QString kind = QString::fromLatin1(made);
        const QString path = folder + QStringLiteral("/made.") + kind;
        if (QFile::exists(path))
            return path;
        // The container is made in two steps: ffmpeg writes the bare codestream to made.jxl, and
        // the wrapped result goes to made.jxl-box. The first is the same path the plain "jxl" kind
        // uses, so whichever of the two cases runs first makes it.
        const QString source = kind == QLatin1String("jxl-box") ? folder + "/made.jxl" : path;
        QStringList argv{QStringLiteral("ffmpeg"), QStringLiteral("-loglevel"),
                         QStringLiteral("error"),  QStringLiteral("-f"),
                         QStringLiteral("lavfi"),  QStringLiteral("-i")};
        // The test for "3g" takes in both 3gp and 3g2. Movies get a one-second moving pattern
        // encoded as MPEG-4 video; the other kinds get a single red frame, for which "-frames:v 1"
        // is needed because the colour source has no end of its own.
        const bool movie = kind == QLatin1String("m4v") || kind.startsWith(QLatin1String("3g"));
        argv << (movie ? QStringLiteral("testsrc=duration=1:size=176x144:rate=5")
                       : QStringLiteral("color=c=red:s=16x16"));
        if (movie)
            argv << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
        else
            argv << QStringLiteral("-frames:v") << QStringLiteral("1");
        if (kind == QLatin1String("avif"))
            argv << QStringLiteral("-c:v") << QStringLiteral("libaom-av1")
                 << QStringLiteral("-still-picture") << QStringLiteral("1");
        if (source.endsWith(QLatin1String(".jxl")))
            argv << QStringLiteral("-c:v") << QStringLiteral("libjxl");
        // With -y ffmpeg replaces a file that exists instead of asking. That happens when made.jxl
        // is left from the "jxl" case and is made again on the way to the container.
        argv << QStringLiteral("-y") << source;
        if (testsupport::Run(argv) != 0)
            return {};
        if (kind == QLatin1String("jxl-box")) {
            // The signature box, the file type box and the codestream in a box of its own.
            const auto be32 = [](quint32 v) {
                // Box lengths are stored with the highest byte first whatever the machine's own
                // order, hence the shifts: 20 becomes the bytes 0, 0, 0, 20.
                const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
                return QByteArray(b, 4);
            };
            const QByteArray code = testsupport::ReadFile(source);
            // A box's length counts its own length field and type. The file type box is 4 bytes of
            // length, 8 of "ftypjxl ", 4 of version and 4 of "jxl ", which makes 20; the last box
            // is the codestream plus 8. The spaces after "jxl" belong to the four-letter codes:
            // without one of them the box would be a byte shorter than it says and the next one
            // would be misread.
            const QByteArray box = QByteArray::fromHex("0000000C4A584C200D0A870A") + be32(20) +
                                   "ftypjxl " + be32(0) + "jxl " + be32(8 + code.size()) + "jxlc" +
                                   code;
            if (!testsupport::WriteFile(path, box))
                return {};
        }
        return path;
    }
    // Static, unlike m_dir, which each test gets anew: a file made for one case is still here for
    // the next. The cases work on copies and must not write to these files.
    static inline testsupport::TempDir s_made;
};

// Sets a date by path first, then shifts it through a lock, so both ways of writing are tried on
// each type that takes a date. A type that is refused must give ExifTool's reason and leave the
// file the same byte for byte.
TEST_P(FormatTest, SetsAndShiftsTheDateOrFailsWithExifToolsReason) {
    const FormatCase& c = GetParam();
    const QString made = Made(s_made.Path(), c.made);
    if (made.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make a " << c.made << " file here";
    const QString path = m_dir.File(QStringLiteral("f.") + QString::fromLatin1(c.extension));
    ASSERT_TRUE(QFile::copy(made, path));
    const QByteArray before = testsupport::ReadFile(path);
    QByteArray message;
    const bool written = WriteDateTimeOriginal("2015:01:02 08:30:00", path, message);
    if (*c.refusal) {
        EXPECT_FALSE(written);
        EXPECT_NE(message.indexOf(c.refusal), -1) << message.constData();
        EXPECT_EQ(testsupport::ReadFile(path), before);
        return;
    }
    ASSERT_TRUE(written) << message.constData();
    EXPECT_EQ(ExtractCaptureDate(path, false), COleDateTime(2015, 1, 2, 8, 30, 0));
    int error = 0;
    {
        // WriteCaptureDateChange works on a lock its caller holds, where WriteDateTimeOriginal
        // takes a path. The block ends the lock's life before the date is read again by path. The
        // change carries no new date, just a shift of 3600 seconds, so 08:30 becomes 09:30.
        const std::optional<PhotoLock> photo = PhotoLock::Acquire(path, true, error);
        ASSERT_TRUE(photo) << error;
        ASSERT_TRUE(WriteCaptureDateChange({{}, 3600}, *photo, message)) << message.constData();
    }
    EXPECT_EQ(ExtractCaptureDate(path, false), COleDateTime(2015, 1, 2, 9, 30, 0));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Types, FormatTest,
    testing::Values(
        FormatCase{"tif", "tiff", ""}, FormatCase{"png", "png", ""},
        // (WebP is written only when the new version's name is left to ExifTool, "-o
        // DIR/NAME.%e": ExifTool 12.57 answers "-o DIR/NAME.webp" with "Can't write RIFF files".)
        FormatCase{"webp", "webp", ""}, FormatCase{"avif", "avif", ""},
        FormatCase{"jxl", "jxl-box", ""},
        // A bare codestream: ExifTool 12.57 writes it only when told to wrap it.
        FormatCase{"jxl", "jxl", "Will wrap JXL codestream"},
        FormatCase{"m4v", "m4v", ""}, FormatCase{"3gp", "3gp", ""}, FormatCase{"3g2", "3g2", ""},
        FormatCase{"dng", "tiff", ""}, FormatCase{"nef", "tiff", ""}, FormatCase{"nrw", "tiff", ""},
        FormatCase{"arw", "tiff", ""}, FormatCase{"arq", "tiff", ""}, FormatCase{"sr2", "tiff", ""},
        FormatCase{"cr2", "tiff", ""}, FormatCase{"pef", "tiff", ""}, FormatCase{"srw", "tiff", ""},
        FormatCase{"orf", "tiff", ""}, FormatCase{"ori", "tiff", ""}, FormatCase{"rw2", "tiff", ""},
        FormatCase{"raw", "tiff", ""}, FormatCase{"rwl", "tiff", ""}, FormatCase{"iiq", "tiff", ""},
        FormatCase{"erf", "tiff", ""}, FormatCase{"mef", "tiff", ""}, FormatCase{"mos", "tiff", ""},
        FormatCase{"gpr", "tiff", ""},
        // RAW types with structures of their own: a TIFF under their name is refused.
        FormatCase{"raf", "tiff", "Not a valid RAF"}, FormatCase{"cr3", "tiff", "Not a valid CR3"},
        FormatCase{"crw", "tiff", "Not a valid CRW"}, FormatCase{"mrw", "tiff", "Not a valid MRW"},
        FormatCase{"x3f", "tiff", "Not a valid X3F"}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        // The index keeps the names apart, since an extension may occur more than once: the two
        // JPEG XL cases become jxl_4 and jxl_5.
        return std::string(info.param.extension) + "_" + std::to_string(info.index);
    });
// clang-format on

// --- Temporary copies --------------------------------------------------------------------

// A code page without CJK letters and a temporary folder of the test's own.
class TemporaryCopyTest : public CaptureDateTest {
protected:
    // The old TMP is saved before it is replaced, as the environment belongs to the whole process
    // and later tests would otherwise inherit a folder that goes away with this test. The code
    // page is set here too, and TearDown puts both back.
    void SetUp() override {
        ASSERT_TRUE(QDir(m_dir.Path()).mkdir(QStringLiteral("tmp")));
        m_tmp = m_dir.File("tmp");
        if (const char* old = std::getenv("TMP"))
            m_oldTmp = QByteArray(old);
        qputenv("TMP", QFile::encodeName(m_tmp));
        platform::SetAnsiCodePage("ISO-8859-1");
    }
    void TearDown() override {
        platform::SetAnsiCodePage({});
        // An unset TMP and one set to an empty text are different states, which is why the old
        // value is an optional: without one, the variable is removed instead of being set to
        // nothing.
        if (m_oldTmp)
            qputenv("TMP", *m_oldTmp);
        else
            qunsetenv("TMP");
    }
    // What lies in this process's private work folder, where the copies are made.
    [[nodiscard]] static QString WorkFolder() {
        QString error;
        return platform::PrivateWorkFolder(error).value_or(QString());
    }
    // Besides listing the work folder, each call checks that nothing was put into the folder TMP
    // names. Hidden and system entries are listed too, so a leftover can't escape the count by its
    // name.
    [[nodiscard]] QStringList TempFiles() const {
        EXPECT_TRUE(QDir(m_tmp).isEmpty()) << "something was made in the shared temporary folder";
        return QDir(WorkFolder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    QString m_tmp;
    std::optional<QByteArray> m_oldTmp;
};

TEST_F(TemporaryCopyTest, WritesAndReadsThroughACopyAndLeavesNothingBehind) {
    const QString path = m_dir.File(QString::fromUtf8("写真 1.jpg"));
    ASSERT_TRUE(MakeJpeg(path));
    ASSERT_TRUE(SetTags({{path, {"-DateTimeOriginal=2010:07:04 09:05:00"}}}));
    {
        ExifToolFileName name(path, false);
        EXPECT_TRUE(name.UsesTemporaryCopy());
        EXPECT_EQ(name.TypePath(), QFile::encodeName(m_dir.Path()).toStdString() + "/?? 1.jpg");
        ASSERT_FALSE(WorkFolder().isEmpty());
        // rfind with position 0 looks at the start of the text and nowhere else, so this is a test
        // for the prefix: the copy lies in the private work folder and its name begins with
        // "exif".
        EXPECT_EQ(name.ToolPath().rfind(QFile::encodeName(WorkFolder() + "/exif").toStdString(), 0),
                  0u);
        struct stat st {};
        ASSERT_EQ(stat(name.ToolPath().c_str(), &st), 0);
        // The copy holds the content of the user's photo, so its mode must let nobody but the
        // owner read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(TempFiles().size(), 1);
        // Finish ends the copy's life: the one file counted just before is gone right after it,
        // while the object itself still exists.
        name.Finish();
        EXPECT_TRUE(TempFiles().isEmpty());
    }
    EXPECT_EQ(ExtractCaptureDate(path, false), COleDateTime(2010, 7, 4, 9, 5, 0));
    QByteArray message;
    ASSERT_TRUE(WriteDateTimeOriginal("2016:02:03 04:05:06", path, message)) << message.constData();
    EXPECT_TRUE(TempFiles().isEmpty());
    EXPECT_EQ(ReadRawTag(path, QStringLiteral("DateTimeOriginal")),
              QByteArray("2016:02:03 04:05:06"));
    EXPECT_EQ(ExtractCaptureDate(path, false), COleDateTime(2016, 2, 3, 4, 5, 6));
    EXPECT_TRUE(TempFiles().isEmpty());

    // Plain ASCII paths need no copy.
    ExifToolFileName plain(m_dir.File("plain.jpg"), true);
    EXPECT_FALSE(plain.UsesTemporaryCopy());
    EXPECT_EQ(plain.ToolPath(), plain.TypePath());
}

// Two videos whose names differ only in letters the code page lacks have one ANSI text; each
// still shows its own date. (In-process: the program itself always runs with UTF-8.)
// The work folder removed while Tessel runs (the state folder cleaned up meanwhile): the next
// write makes a new one rather than failing every file from then on.
TEST_F(TemporaryCopyTest, AWorkFolderRemovedMeanwhileIsMadeAnew) {
    const QString path = m_dir.File(QStringLiteral("a.jpg"));
    ASSERT_TRUE(MakeJpeg(path));
    const QString first = WorkFolder();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(QDir(first).removeRecursively());
    QByteArray message;
    ASSERT_TRUE(WriteDateTimeOriginal("2016:02:03 04:05:06", path, message)) << message.constData();
    EXPECT_EQ(ReadRawTag(path, QStringLiteral("DateTimeOriginal")),
              QByteArray("2016:02:03 04:05:06"));
    // The folder made anew has another path. The path of the work folder is therefore not constant
    // for the life of the process and has to be asked for again, not kept.
    const QString second = WorkFolder();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo(second).isDir());
}

TEST_F(TemporaryCopyTest, NamesTheCodePageMergesKeepTheirOwnListings) {
    const QString first = m_dir.File(QString::fromUtf8("写.mov"));
    const QString second = m_dir.File(QString::fromUtf8("真.mov"));
    // The test means something only if both names do turn into the same text, here "?.mov".
    // Anything looked up by that text alone would then give the second movie the date of the
    // first.
    ASSERT_EQ(platform::WideToAnsi(first), platform::WideToAnsi(second));
    ASSERT_TRUE(MakeMovie(first, {0, UtcSeconds(2011, 1, 1, 10, 0, 0), std::nullopt}));
    ASSERT_TRUE(MakeMovie(second, {0, UtcSeconds(2012, 2, 2, 12, 0, 0), std::nullopt}));
    EXPECT_EQ(ExtractCaptureDate(first, false), COleDateTime(2011, 1, 1, 10, 0, 0));
    EXPECT_EQ(ExtractCaptureDate(second, false), COleDateTime(2012, 2, 2, 12, 0, 0));
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(TemporaryCopyTest, NoCopyMeansNoFileForExifTool) {
    const QString missing = m_dir.File(QString::fromUtf8("写真 missing.jpg"));
    ExifToolFileName name(missing, true);
    // UsesTemporaryCopy is false both for a name that needs no copy and for a copy that could not
    // be made. The empty ToolPath is what tells the failure, so code that goes on to call ExifTool
    // must look at it first.
    EXPECT_FALSE(name.UsesTemporaryCopy());
    EXPECT_EQ(name.ToolPath(), "");
    EXPECT_TRUE(TempFiles().isEmpty());
    // With no copy made there is nothing to bring back, and Finish must not create the missing
    // file.
    name.Finish();
    EXPECT_FALSE(QFile::exists(missing));

    // The write gives up before it asks ExifTool, and the message carries the system's reason for
    // the file that can't be opened.
    const std::uint64_t before = Requests();
    QByteArray message;
    EXPECT_FALSE(WriteDateTimeOriginal("2016:02:03 04:05:06", missing, message));
    EXPECT_NE(message.indexOf("No such file or directory"), -1) << message.constData();
    EXPECT_EQ(Requests(), before);
    EXPECT_TRUE(TempFiles().isEmpty());
}

// A file that can be written but not read (mode 0222, as the user nobody): no copy can be
// made, and the file is never replaced by the empty temporary file.
TEST_F(TemporaryCopyTest, AFailedCopyNeverReplacesTheFile) {
    // A folder of its own, because the user nobody has to get into it: QTemporaryDir makes its
    // folder for the owner alone, hence the 0755, and the temporary folder inside gets 0777 so
    // that nobody can make files there. The copy then fails on the unreadable photo and not on the
    // folders.
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    chmod(QFile::encodeName(open.path()).constData(), 0755);
    const QString tmp = open.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(tmp));
    chmod(QFile::encodeName(tmp).constData(), 0777);
    qputenv("TMP", QFile::encodeName(tmp));
    const QString path = open.filePath(QString::fromUtf8("写真.jpg"));
    ASSERT_TRUE(MakeJpeg(path));
    const QByteArray original = testsupport::ReadFile(path);
    chmod(QFile::encodeName(path).constData(), 0222);

    // Run as another user because root could read the file in spite of its mode. The lambda gives
    // its verdict as a number, 1 if a copy or a path for ExifTool was offered and 0 if Finish was
    // reached with neither.
    const int rc = testsupport::RunAsNobody([&] {
        ExifToolFileName name(path, true);
        if (name.UsesTemporaryCopy() || !name.ToolPath().empty())
            return 1;
        name.Finish();
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testsupport::ReadFile(path), original);
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// --- The file record's metadata ----------------------------------------------------------

TEST_F(CaptureDateTest, ReadsSeveralFilesInOneRequestAsEachAloneWouldRead) {
    const QString dated1 = m_dir.File("d1.jpg"), undated = m_dir.File("u.jpg"),
                  dated2 = m_dir.File("d2.jpg"), text = m_dir.File("notes.txt"),
                  missing = m_dir.File("gone.jpg"), twoCopies = m_dir.File("two.jpg"),
                  xmpOnly = m_dir.File("xmp.jpg");
    for (const QString& path : {dated1, undated, dated2, twoCopies, xmpOnly})
        ASSERT_TRUE(MakeJpeg(path));
    ASSERT_TRUE(testsupport::WriteFile(text, "2001:01:01 00:00:00"));
    ASSERT_TRUE(SetTags({{dated1, {"-DateTimeOriginal=2010:07:04 09:05:00"}},
                         {dated2, {"-DateTimeOriginal=2011:08:05 10:06:01"}},
                         {twoCopies,
                          {"-DateTimeOriginal=2010:07:04 09:05:00",
                           "-XMP-exif:DateTimeOriginal=2010:07:04 09:05:00"}},
                         {xmpOnly, {"-XMP-exif:DateTimeOriginal=2012:01:02 03:04:05"}}}));
    using Copies = std::vector<DateCopy>;
    using Values = std::vector<std::optional<Copies>>;
    const auto exif = [](const char* text) {
        return Copies{{"ExifIFD", "DateTimeOriginal", text}};
    };
    // The values stand in the order of the paths. An empty list of copies means that the file was
    // read and has no date; nullopt means that the batch gave no answer for it, and the caller has
    // to read that file alone or do without.
    struct Case {
        const char* what;
        std::vector<QString> paths;
        Values expected;
        std::uint64_t requests;
    };
    // In the third case dated1 keeps its answer because it is read in place, outside the request
    // that the missing file spoils; the two photos with XMP went into that request and lose
    // theirs. In the last case xmpOnly is the one file left for ExifTool, so no request is made
    // for it.
    const std::vector<Case> cases = {
        // Photos whose copies lie in EXIF alone are read in place, without ExifTool.
        {"dated, undated and other files",
         {dated1, undated, text, dated2},
         Values{exif("2010:07:04 09:05:00"), Copies{}, std::nullopt, exif("2011:08:05 10:06:01")},
         0},
        {"each file with every copy and its group",
         {twoCopies, xmpOnly},
         Values{Copies{{"ExifIFD", "DateTimeOriginal", "2010:07:04 09:05:00"},
                       {"XMP-exif", "DateTimeOriginal", "2010:07:04 09:05:00"}},
                Copies{{"XMP-exif", "DateTimeOriginal", "2012:01:02 03:04:05"}}},
         1},
        {"one file ExifTool fails on spoils the answer for the files sent with it",
         {twoCopies, missing, xmpOnly, dated1},
         Values{std::nullopt, std::nullopt, std::nullopt, exif("2010:07:04 09:05:00")},
         1},
        {"a single file is left to the reading of one file",
         {xmpOnly, text},
         Values{std::nullopt, std::nullopt},
         0},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = Requests();
        const Values values = ReadDateCopiesOfFiles(c.paths);
        EXPECT_EQ(values, c.expected) << c.what;
        // Compared before the loop below, whose single readings may ask ExifTool themselves and
        // would raise the count.
        EXPECT_EQ(Requests() - before, c.requests) << c.what;
        // Each as the reading of one file gives it.
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::string error;
            if (values[i]) {
                EXPECT_EQ(ReadDateCopies(c.paths[i], error), values[i]) << c.what;
            }
        }
    }
}

TEST_F(CaptureDateTest, ReadAheadDateHoldsOnlyWhileTheFileIsUnchanged) {
    const QString path = m_dir.File("r.jpg");
    ASSERT_TRUE(MakeJpeg(path));
    ASSERT_TRUE(SetTags({{path, {"-DateTimeOriginal=2010:07:04 09:05:00"}}}));
    // A date unlike the file's own shows whether the read-ahead one was used.
    const COleDateTime ahead(2001, 1, 1, 0, 0, 0);
    // The stamp has to be taken after the tag is set. One from before would belong to an older
    // state of the file, and the read-ahead date would be dropped even in the first record.
    const auto stamp = platform::GetFileStamp(path);
    ASSERT_TRUE(stamp);

    CFileDescriptor unchanged(path);
    unchanged.SetReadAheadCaptureDate(ahead, false, *stamp);
    const std::uint64_t before = Requests();
    EXPECT_EQ(unchanged.GetCaptureDate(false), ahead);
    EXPECT_EQ(Requests(), before) << "no ExifTool request for a date read ahead";

    // The date was read ahead for a call with true and is asked for with false. As the flag
    // decides whether the time is converted from UTC, the value can't serve, and the file's own
    // date of 2010 is read.
    CFileDescriptor askedOtherwise(path);
    askedOtherwise.SetReadAheadCaptureDate(ahead, true, *stamp);
    EXPECT_EQ(askedOtherwise.GetCaptureDate(false), COleDateTime(2010, 7, 4, 9, 5, 0));

    // The file changes between the handing over and the question, so its stamp no longer matches
    // and the record reads the new date of 2012 instead of the one from 2001.
    CFileDescriptor written(path);
    written.SetReadAheadCaptureDate(ahead, false, *stamp);
    ASSERT_TRUE(SetTags({{path, {"-DateTimeOriginal=2012:01:02 03:04:05"}}}));
    EXPECT_EQ(written.GetCaptureDate(false), COleDateTime(2012, 1, 2, 3, 4, 5));
}

TEST_F(CaptureDateTest, ThreadsWithBridgesOfTheirOwnWriteAtOnce) {
    // Each worker binds an ExifTool of its own; the library's functions then use it, and a
    // thread without a binding keeps using the library's bridge.
    constexpr int Workers = 3;
    constexpr int FilesEach = 4;
    std::vector<QString> paths;
    for (int i = 0; i < Workers * FilesEach; ++i) {
        paths.push_back(m_dir.File(QStringLiteral("w%1.jpg").arg(i)));
        ASSERT_TRUE(MakeJpeg(paths.back()));
    }
    const std::uint64_t sharedBefore = Requests();
    // The threads keep references to the bridges, so each bridge lives in a unique_ptr: its
    // address stays the same when the vector grows.
    std::vector<std::unique_ptr<ExifToolBridge>> bridges;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // The bridges are all started before the first thread exists. The vector is then not changed
    // while threads index it, and a failed ASSERT can return from here without destroying a thread
    // that was never joined, which would end the program.
    for (int w = 0; w < Workers; ++w) {
        bridges.push_back(std::make_unique<ExifToolBridge>());
        ASSERT_TRUE(bridges.back()->Start(ExifToolProgramBytes()));
    }
    for (int w = 0; w < Workers; ++w) {
        threads.emplace_back([&, w] {
            const ExifToolBridge::ThreadBinding binding(*bridges[w]);
            if (&ExifToolBridge::Instance() != bridges[w].get())
                ++wrong;
            for (int f = 0; f < FilesEach; ++f) {
                // Each worker has a range of its own, so no two threads touch the same file:
                // worker 2 takes indexes 8 to 11, the last of the 12.
                const QString& path = paths[static_cast<size_t>(w * FilesEach + f)];
                // Month and day come from the worker and the file, so a date that lands in the
                // wrong photo is noticed: worker 2 writes 2012:03:04 to its last one. The zeros
                // are part of the text, so Workers and FilesEach have to stay below 10.
                const QByteArray date =
                    QStringLiteral("2012:0%1:0%2 10:00:00").arg(w + 1).arg(f + 1).toLatin1();
                QByteArray message, value, error;
                if (!WriteDateTimeOriginal(date, path, message) ||
                    !ReadDateTimeOriginal(value, path, error) || value != date)
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Requests(), sharedBefore) << "no request of a bound thread reached the shared bridge";
    for (const auto& bridge : bridges)
        // The write and the reading of the new date; the copies are read in place.
        EXPECT_EQ(bridge->RequestCounter(), 2u * FilesEach);
    EXPECT_EQ(&ExifToolBridge::Instance(), &ExifToolBridge::Instance());
}

TEST_F(CaptureDateTest, RecordCachesUntilForgetMetadata) {
    const QString path = m_dir.File("record.jpg");
    ASSERT_TRUE(MakeJpeg(path));
    ASSERT_TRUE(SetTags({{path, {"-DateTimeOriginal=2010:07:04 09:05:00"}}}));
    CFileDescriptor record(path);
    EXPECT_TRUE(record.IsCaptureDateType());
    EXPECT_EQ(record.GetCaptureDate(false), COleDateTime(2010, 7, 4, 9, 5, 0));
    EXPECT_TRUE(record.CanReadMetadata());

    ASSERT_TRUE(SetTags({{path, {"-DateTimeOriginal=2020:02:02 02:02:02"}}}));
    const std::uint64_t before = Requests();
    // The file says 2020 by now, but the record still gives 2010, even though the flag differs
    // from the first call. A date the record has found itself is kept whatever the flag, unlike
    // one read ahead.
    EXPECT_EQ(record.GetCaptureDate(true), COleDateTime(2010, 7, 4, 9, 5, 0));
    EXPECT_TRUE(record.CanReadMetadata());
    EXPECT_EQ(Requests(), before);

    // Both answers are dropped, the date and whether the metadata can be read. The second shows in
    // the counter: CanReadMetadata cost nothing while it was remembered and now takes one request.
    record.ForgetMetadata();
    EXPECT_EQ(record.GetCaptureDate(false), COleDateTime(2020, 2, 2, 2, 2, 2));
    EXPECT_EQ(Requests(), before) << "a date in EXIF alone is read in place";
    EXPECT_TRUE(record.CanReadMetadata());
    EXPECT_EQ(Requests(), before + 1);

    // A file without a capture date is searched again on every call.
    const QString plain = m_dir.File("plain.jpg");
    ASSERT_TRUE(MakeJpeg(plain));
    CFileDescriptor none(plain);
    EXPECT_TRUE(IsUnsetDate(none.GetCaptureDate(false)));
    ASSERT_TRUE(SetTags({{plain, {"-DateTimeOriginal=2021:03:03 03:03:03"}}}));
    EXPECT_EQ(none.GetCaptureDate(false), COleDateTime(2021, 3, 3, 3, 3, 3));
}

// The two answers are independent: a BMP has metadata that can be read but is no type with a
// capture date.
struct TypeCase {
    const char* path;
    bool captureDate;
    bool readable;
};

class RecordTypeTest : public CaptureDateTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(RecordTypeTest, TellsTypesByExtension) {
    const QString path = m_dir.File(QString::fromUtf8(GetParam().path));
    // Each file gets the same JPEG content whatever its name, so a difference between the cases
    // can come from the extension alone. The upper and mixed case endings show that letter case
    // doesn't matter.
    ASSERT_TRUE(MakeJpeg(path) || QFile::exists(path));
    CFileDescriptor record(path);
    EXPECT_EQ(record.IsCaptureDateType(), GetParam().captureDate);
    EXPECT_EQ(record.CanReadMetadata(), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RecordTypeTest,
    testing::Values(TypeCase{"A.JPG", true, true}, TypeCase{"b.Jpeg", true, true},
                    TypeCase{"c.arw", true, true}, TypeCase{"d.BMP", false, true},
                    TypeCase{"f.MP3", false, false}, TypeCase{"e.txt", false, false}));

} // namespace
