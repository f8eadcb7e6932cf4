// The ExifTool bridge against the real exiftool: the protocol, the cache, refusals, and a
// dead or stuck ExifTool. Where ExifTool has to hang or die on cue, a small shell script stands
// in for it (the real one cannot be made to do so on demand).

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "metadatafixtures.h"
#include "testsupport.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"

using namespace metadatatest;

namespace {

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

const char ReadOption[] = "-DateTimeOriginal";

// Extracts "YYYY:MM:DD HH:MM:SS" from an answer to "-DateTimeOriginal".
std::string DateIn(const std::string& reply) {
    const std::size_t colon = reply.find(": ");
    return colon == std::string::npos ? std::string() : reply.substr(colon + 2, 19);
}

class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeJpeg(m_dir.File("a.jpg")));
        ASSERT_TRUE(MakeJpeg(m_dir.File("b.jpg")));
        ASSERT_TRUE(SetTags({{m_dir.File("a.jpg"), {"-DateTimeOriginal=2010:07:04 09:05:00"}},
                             {m_dir.File("b.jpg"), {"-DateTimeOriginal=2011:08:05 10:06:01"}}}));
        m_a = Bytes(m_dir.File("a.jpg"));
        m_b = Bytes(m_dir.File("b.jpg"));
    }

    bool Read(ExifToolBridge& bridge, const std::string& path, std::string& date,
              std::string& error) {
        std::string reply;
        const bool ok = bridge.ReadTag(ReadOption, reply, path, path, error);
        date = DateIn(reply);
        return ok;
    }

    testsupport::TempDir m_dir;
    std::string m_a;
    std::string m_b;
};

TEST_F(BridgeTest, NumbersRequestsAndSendsTheStopTextWithoutANumber) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes())) << bridge.LastErrorText();
    std::string date, error;
    ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
    EXPECT_EQ(date, "2010:07:04 09:05:00");
    EXPECT_EQ(bridge.LastCommandText(), "-overwrite_original_in_place\r\n-DateTimeOriginal\r\n" +
                                            m_a + "\r\n-echo4\r\n{ready1}\r\n-execute1\r\n");
    ASSERT_NE(bridge.ReadTagListing(m_b, m_b), nullptr);
    EXPECT_EQ(bridge.LastCommandText(),
              "-fast\r\n-G\r\n-t\r\n-m\r\n" + m_b + "\r\n-echo4\r\n{ready2}\r\n-execute2\r\n");
    bridge.Stop();
    EXPECT_EQ(bridge.LastCommandText(), "-stay_open\r\nFalse\r\n");
    EXPECT_EQ(bridge.RequestCounter(), 2u);
    EXPECT_FALSE(bridge.IsRunning());

    // A second Stop does nothing; a request after Stop fails at once with a reason.
    bridge.Stop();
    std::string reply = "untouched";
    EXPECT_FALSE(bridge.ReadTag(ReadOption, reply, m_a, m_a, error));
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(error.rfind("ExifTool is not running: ", 0), 0u) << error;
    std::string message;
    EXPECT_FALSE(bridge.WriteTag("-DateTimeOriginal=2000:01:01 00:00:00", m_a, m_a, message));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(bridge.ReadTagListing(m_a, m_a), nullptr);
    EXPECT_EQ(bridge.RequestCounter(), 2u);

    ExifToolBridge neverStarted;
    neverStarted.Stop();
    EXPECT_FALSE(neverStarted.IsRunning());
    EXPECT_FALSE(neverStarted.ReadTag(ReadOption, reply, m_a, m_a, error));
}

TEST_F(BridgeTest, StartFailsWithAReasonForAMissingProgram) {
    ExifToolBridge bridge;
    EXPECT_FALSE(bridge.Start(Bytes(m_dir.File("no-such-exiftool"))));
    EXPECT_NE(bridge.LastErrorText().find("No such file or directory"), std::string::npos)
        << bridge.LastErrorText();
    std::string error;
    std::string date;
    EXPECT_FALSE(Read(bridge, m_a, date, error));
    EXPECT_NE(error.find(bridge.LastErrorText()), std::string::npos) << error;
    EXPECT_FALSE(bridge.Start(""));
    EXPECT_FALSE(bridge.LastErrorText().empty());
}

// Started for the first request: no ExifTool runs until a file needs one, and a program that
// can't run is refused at once all the same.
TEST_F(BridgeTest, StartedForTheFirstRequestRunsNothingUntilThen) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes(), ExifToolBridge::StartWhen::FirstRequest))
        << bridge.LastErrorText();
    EXPECT_TRUE(bridge.IsRunning());
    EXPECT_EQ(bridge.ChildrenStarted(), 0);
    EXPECT_EQ(bridge.ChildPid(), -1);
    std::string date, error;
    ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
    EXPECT_EQ(date, "2010:07:04 09:05:00");
    ASSERT_TRUE(Read(bridge, m_b, date, error)) << error;
    EXPECT_EQ(bridge.ChildrenStarted(), 1);
    bridge.Stop();

    ExifToolBridge missing;
    EXPECT_FALSE(missing.Start(Bytes(m_dir.File("no-such-exiftool")),
                               ExifToolBridge::StartWhen::FirstRequest));
    EXPECT_NE(missing.LastErrorText().find("No such file or directory"), std::string::npos)
        << missing.LastErrorText();
}

// A value that holds a marker text, at the very request number it names, neither ends the
// answer early nor spills into the next file's answer.
TEST_F(BridgeTest, MarkerTextInsideAValueDoesNotEndTheAnswer) {
    const QString tricky = m_dir.File("tricky.jpg");
    ASSERT_TRUE(MakeJpeg(tricky));
    ASSERT_TRUE(
        SetTags({{tricky, {"-Comment={ready7}", "-DateTimeOriginal=2012:01:02 03:04:05"}}}));
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    std::string date, error;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
    std::string reply;
    ASSERT_TRUE(bridge.ReadTag("-Comment", reply, Bytes(tricky), Bytes(tricky), error)) << error;
    ASSERT_EQ(bridge.RequestCounter(), 7u);
    EXPECT_EQ(reply, "Comment                         : {ready7}\n");
    const auto listing = bridge.ReadTagListing(Bytes(tricky), Bytes(tricky));
    ASSERT_NE(listing, nullptr);
    const auto file = GroupTags(*listing, "File");
    EXPECT_EQ(file.at("Comment"), "{ready7}");
    EXPECT_EQ(GroupTags(*listing, "EXIF").at("Date/Time Original"), "2012:01:02 03:04:05");
    ASSERT_TRUE(Read(bridge, m_b, date, error)) << error;
    EXPECT_EQ(date, "2011:08:05 10:06:01");
}

// ExifTool may write a request's error output after its answer; it must fail that request
// and never the next one.
TEST_F(BridgeTest, ErrorOutputBelongsToItsOwnRequest) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const std::string missing = Bytes(m_dir.File("missing.jpg"));
    const QString text = m_dir.File("notes.txt.jpg");
    ASSERT_TRUE(testsupport::WriteFile(text, "not a picture"));
    for (int round = 0; round < 3; ++round) {
        std::string date, error;
        EXPECT_FALSE(Read(bridge, missing, date, error));
        EXPECT_EQ(error, "Error: File not found - " + missing + "\n");
        ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
        EXPECT_EQ(date, "2010:07:04 09:05:00");
        std::string message;
        EXPECT_FALSE(bridge.WriteTag("-DateTimeOriginal=2001:01:01 00:00:00", Bytes(text),
                                     Bytes(text), message));
        EXPECT_EQ(message.rfind("Error: Not a valid JPG", 0), 0u) << message;
        EXPECT_NE(message.find("0 image files updated"), std::string::npos) << message;
        ASSERT_TRUE(Read(bridge, m_b, date, error)) << error;
        EXPECT_EQ(date, "2011:08:05 10:06:01");
    }
}

TEST_F(BridgeTest, WritesAndReportsUnchangedFilesAsFailures) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    std::string message = "old";
    ASSERT_TRUE(bridge.WriteTag("-DateTimeOriginal=1999:12:31 23:59:58", m_a, m_a, message))
        << message;
    EXPECT_EQ(message, "");
    std::string date, error;
    ASSERT_TRUE(Read(bridge, m_a, date, error));
    EXPECT_EQ(date, "1999:12:31 23:59:58");

    // Deleting a tag the file lacks changes nothing: ExifTool only copies the file, and the
    // file is left alone.
    const QString plain = m_dir.File("plain.jpg");
    ASSERT_TRUE(MakeJpeg(plain));
    const std::optional<platform::FileStamp> before = platform::GetFileStamp(plain);
    EXPECT_FALSE(bridge.WriteTag("-Artist=", Bytes(plain), Bytes(plain), message));
    EXPECT_NE(message.find("1 image files copied"), std::string::npos) << message;
    EXPECT_EQ(platform::GetFileStamp(plain), before);
}

TEST_F(BridgeTest, FilesOutsideTheToolSetNeverReachExifTool) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const QString raw = m_dir.File("song.mp3");
    ASSERT_TRUE(QFile::copy(m_dir.File("a.jpg"), raw));
    EXPECT_FALSE(bridge.IsCaptureDateType(Bytes(raw)));
    EXPECT_EQ(bridge.ReadTagListing(Bytes(raw), Bytes(raw)), nullptr);
    std::string reply, error = "old", message = "old";
    EXPECT_FALSE(bridge.ReadTag(ReadOption, reply, Bytes(raw), Bytes(raw), error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(
        bridge.WriteTag("-DateTimeOriginal=2000:01:01 00:00:00", Bytes(raw), Bytes(raw), message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(bridge.RequestCounter(), 0u);
}

TEST_F(BridgeTest, CachesListingsPerTypePathAndKeepsHandedOutOnesAlive) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const auto first = bridge.ReadTagListing(m_a, m_a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bridge.ReadTagListing(m_a, m_a), first);
    EXPECT_EQ(bridge.RequestCounter(), 1u);

    // The same file under a type path in other letter case is another entry.
    std::string upper = m_a;
    upper.replace(upper.size() - 5, 5, "A.JPG");
    const auto second = bridge.ReadTagListing(upper, m_a);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(bridge.RequestCounter(), 2u);

    // A forgotten listing stays readable by whoever holds it; the next read asks again.
    bridge.ForgetTagListing(m_a);
    EXPECT_EQ(GroupTags(*first, "EXIF").at("Date/Time Original"), "2010:07:04 09:05:00");
    const auto third = bridge.ReadTagListing(m_a, m_a);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    EXPECT_EQ(bridge.RequestCounter(), 3u);
    EXPECT_EQ(bridge.ReadTagListing(upper, m_a), second);
}

struct Refusal {
    const char* name;
    std::string path;     // relative to the test folder unless absolute
    std::string argument; // tag option or assignment
    const char* text;     // part of the reason
};

class BridgeRefusalTest : public BridgeTest, public testing::WithParamInterface<Refusal> {};

// Paths and values that could become options, and files ExifTool would wait on forever, are
// refused before anything is sent.
TEST_P(BridgeRefusalTest, RefusesWithoutSending) {
    ASSERT_EQ(mkfifo(QFile::encodeName(m_dir.File("pipe.jpg")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.Path()).mkdir(QStringLiteral("folder.jpg")));
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const Refusal& r = GetParam();
    const std::string path =
        r.path.empty() ? std::string() : Bytes(m_dir.File(QString::fromStdString(r.path)));
    std::string reply, error, message;
    EXPECT_FALSE(bridge.ReadTag(r.argument, reply, path.empty() ? "x.jpg" : path, path, error));
    EXPECT_NE(error.find(r.text), std::string::npos) << error;
    EXPECT_FALSE(bridge.WriteTag(r.argument, path.empty() ? "x.jpg" : path, path, message));
    EXPECT_NE(message.find(r.text), std::string::npos) << message;
    std::string listingError;
    if (r.argument == ReadOption) {
        EXPECT_EQ(bridge.ReadTagListing(path.empty() ? "x.jpg" : path, path, &listingError),
                  nullptr);
        EXPECT_NE(listingError.find(r.text), std::string::npos) << listingError;
    }
    EXPECT_EQ(bridge.RequestCounter(), 0u);
    EXPECT_TRUE(bridge.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeRefusalTest,
    testing::Values(Refusal{"LineFeedInPath", "a\n-Comment=x.jpg", ReadOption, "line break"},
                    Refusal{"CarriageReturnInPath", "a\r.jpg", ReadOption, "line break"},
                    Refusal{"LineFeedInValue", "a.jpg", "-Comment=x\n-all=", "line break"},
                    Refusal{"NamedPipe", "pipe.jpg", ReadOption, "Not a regular file"},
                    Refusal{"Folder", "folder.jpg", ReadOption, "Not a regular file"},
                    Refusal{"NoFile", "", ReadOption, "No file to give to ExifTool"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A relative path is sent absolute, so a file name that starts with "-" stays a file name.
TEST_F(BridgeTest, SendsRelativePathsAbsolute) {
    ASSERT_TRUE(QFile::copy(m_dir.File("a.jpg"), m_dir.File("-ver.jpg")));
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.Path()));
    std::string date, error;
    const bool ok = Read(bridge, "-ver.jpg", date, error);
    ASSERT_TRUE(QDir::setCurrent(before));
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(date, "2010:07:04 09:05:00");
    EXPECT_NE(bridge.LastCommandText().find("\r\n" + Bytes(m_dir.File("-ver.jpg")) + "\r\n"),
              std::string::npos);
}

// --- A dead or stuck ExifTool ----------------------------------------------------------------

// Bytes written into the pipe that is the given descriptor of another process and not yet read.
int PipeBytesWaiting(pid_t pid, int fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const int pipe = open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0)
        return -1;
    int waiting = 0;
    if (ioctl(pipe, FIONREAD, &waiting) != 0)
        waiting = -1;
    close(pipe);
    return waiting;
}

// The first start of this script hangs without answering; later starts run the real exiftool.
// The first start leaves the file StartedMarker(script) behind: a test that ends the hung child
// waits for it first, as a child ended before it wrote the marker is taken for the first start
// by its successor, which then hangs too.
QString HangsFirstScript(const QString& folder) {
    return WriteScript(folder, QStringLiteral("hangs-first"),
                       "if [ ! -e \"$0.started\" ]; then : > \"$0.started\"; exec sleep 300; fi\n"
                       "exec '" +
                           QFile::encodeName(ExifToolProgram()) + "' \"$@\"\n");
}

QString StartedMarker(const QString& script) {
    return script + QStringLiteral(".started");
}

bool WaitFirstStartMarked(const QString& script) {
    return testsupport::WaitUntil([&] { return QFile::exists(StartedMarker(script)); },
                                  std::chrono::milliseconds(30000));
}

TEST_F(BridgeTest, KilledExifToolFailsTheWaitingRequestAtOnceAndIsRestarted) {
    ExifToolBridge bridge;
    const QString script = HangsFirstScript(m_dir.Path());
    ASSERT_TRUE(bridge.Start(Bytes(script)));
    const pid_t hung = bridge.ChildPid();
    ASSERT_GT(hung, 0);
    ASSERT_TRUE(WaitFirstStartMarked(script));
    std::string date, error;
    bool ok = true;
    std::thread requester([&] { ok = Read(bridge, m_a, date, error); });
    // Kill only once the request sits in the hung child's input: a child found dead before the
    // request is written is replaced, and the request then succeeds.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return PipeBytesWaiting(hung, 0) > 0; },
                                       std::chrono::milliseconds(10000)));
    ASSERT_EQ(kill(hung, SIGKILL), 0);
    requester.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind("ExifTool ended unexpectedly (ended by signal 9)", 0), 0u) << error;
    EXPECT_TRUE(WaitProcessEnded(hung, 60000));

    ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
    EXPECT_EQ(date, "2010:07:04 09:05:00");
    EXPECT_EQ(bridge.ChildrenStarted(), 2);
    EXPECT_NE(bridge.ChildPid(), hung);
}

TEST_F(BridgeTest, RequestWithoutAnAnswerWithinTheBoundEndsExifTool) {
    ExifToolBridge bridge;
    EXPECT_EQ(bridge.RequestBound(), ExifToolBridge::DefaultRequestBound);
    bridge.SetRequestBound(std::chrono::milliseconds(300));
    const QString script = HangsFirstScript(m_dir.Path());
    ASSERT_TRUE(bridge.Start(Bytes(script)));
    const pid_t hung = bridge.ChildPid();
    // The bound is short: without this wait it could end the child before its marker is written.
    ASSERT_TRUE(WaitFirstStartMarked(script));
    std::string date, error;
    EXPECT_FALSE(Read(bridge, m_a, date, error));
    EXPECT_EQ(error, "ExifTool did not answer within 0.3 seconds and was ended");
    EXPECT_TRUE(WaitProcessEnded(hung, 60000));

    bridge.SetRequestBound(ExifToolBridge::DefaultRequestBound);
    ASSERT_TRUE(Read(bridge, m_b, date, error)) << error;
    EXPECT_EQ(date, "2011:08:05 10:06:01");
    EXPECT_EQ(bridge.ChildrenStarted(), 2);
}

TEST_F(BridgeTest, StaysStoppedAfterThreeFailedStartsInARow) {
    const QString script = WriteScript(
        m_dir.Path(), QStringLiteral("dies"),
        "echo started >> \"$0.log\"\necho 'Can'\"'\"'t locate Image/ExifTool.pm' >&2\nexit 2\n");
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(Bytes(script)));
    std::string date, error;
    for (int i = 0; i < 6 && bridge.IsRunning(); ++i) {
        EXPECT_FALSE(Read(bridge, m_a, date, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(bridge.IsRunning());
    EXPECT_EQ(bridge.ChildrenStarted(), ExifToolBridge::MaxFailedStarts);
    const std::string why = bridge.LastErrorText();
    EXPECT_NE(why.find("three times in a row"), std::string::npos) << why;
    EXPECT_NE(why.find("exit code 2"), std::string::npos) << why;
    EXPECT_NE(why.find("Can't locate Image/ExifTool.pm"), std::string::npos) << why;
    EXPECT_FALSE(Read(bridge, m_a, date, error));
    EXPECT_EQ(error, "ExifTool could not be started: " + why);
    EXPECT_EQ(testsupport::ReadFile(script + ".log").count("started"), 3);

    // A new Start begins afresh.
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    ASSERT_TRUE(Read(bridge, m_a, date, error)) << error;
    EXPECT_TRUE(bridge.LastErrorText().empty());
}

// The kernel ends ExifTool when the thread that started it ends, so a restart asked for by a
// short-lived thread must still give an ExifTool that outlives that thread.
TEST_F(BridgeTest, RestartFromAShortLivedThreadOutlivesIt) {
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    const pid_t first = bridge.ChildPid();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitProcessEnded(first, 60000));
    std::string date, error;
    std::thread([&] { EXPECT_TRUE(Read(bridge, m_a, date, error)) << error; }).join();
    const pid_t second = bridge.ChildPid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    ASSERT_TRUE(Read(bridge, m_b, date, error)) << error;
    EXPECT_EQ(date, "2011:08:05 10:06:01");
    EXPECT_EQ(bridge.ChildPid(), second);
    EXPECT_EQ(bridge.ChildrenStarted(), 2);
}

// When the process that runs the bridge dies (here by SIGKILL), its ExifTool ends too.
TEST_F(BridgeTest, ExifToolEndsWhenTheProgramDies) {
    QByteArray output;
    qputenv("TSL_BRIDGE_CRASH_HELPER", "1");
    testsupport::Run({QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))}, &output);
    qunsetenv("TSL_BRIDGE_CRASH_HELPER");
    bool ok = false;
    const long long pid = output.trimmed().split('\n').last().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok && pid > 0) << output.constData();
    EXPECT_TRUE(WaitProcessEnded(pid, 60000));
}

// Several threads at once each get their own file's answer (also run under ThreadSanitizer).
TEST_F(BridgeTest, ServesManyThreadsAtOnce) {
    constexpr int Files = 8;
    std::vector<TagAssignment> tags;
    std::vector<std::string> paths;
    for (int i = 0; i < Files; ++i) {
        const QString path = m_dir.File(QStringLiteral("t%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(m_dir.File("a.jpg"), path));
        tags.push_back({path,
                        {QStringLiteral("-DateTimeOriginal=2001:01:%1 10:00:%2")
                             .arg(i + 1, 2, 10, QLatin1Char('0'))
                             .arg(i, 2, 10, QLatin1Char('0'))}});
        paths.push_back(Bytes(path));
    }
    ASSERT_TRUE(SetTags(tags));
    ExifToolBridge bridge;
    ASSERT_TRUE(bridge.Start(ExifToolProgramBytes()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const int i = (t * 3 + round) % Files;
                char expected[32];
                std::snprintf(expected, sizeof expected, "2001:01:%02d 10:00:%02d", i + 1, i);
                std::string date, error;
                if (!Read(bridge, paths[i], date, error) || date != expected)
                    ++wrong;
                const auto listing = bridge.ReadTagListing(paths[i], paths[i]);
                if (!listing || GroupTags(*listing, "EXIF")["Date/Time Original"] != expected)
                    ++wrong;
                bridge.ForgetTagListing(paths[(i + 1) % Files]);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
