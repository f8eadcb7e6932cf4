// tessel-open, the program the file managers' menu entries run: it loads libTslExt.so from its
// own folder and drives it as a shell drives a context-menu and drop handler. A recording
// program stands in for the host program tsl beside them.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "extension.h"

namespace shellexttest {
namespace {

constexpr int ExitUsage = 2;
constexpr int ExitFailed = 1;

class TesselOpen : public ::testing::Test {
protected:
    // Runs tessel-open with these arguments from folder cwd; its exit code (-1 if it crashed).
    // What it writes to standard output and error goes to output.
    int Run(const QString& program, const QStringList& args, const QString& cwd,
            QByteArray* output = nullptr) {
        testsupport::Program opener(program, args);
        opener.folder = cwd;
        opener.mergeErrors = true;
        const testsupport::ProgramResult result =
            testsupport::RunProgram(opener, std::chrono::minutes(1));
        if (output)
            *output = result.out;
        else
            std::fputs(result.out.constData(), stderr);
        return result.exitCode;
    }

    testsupport::TempDir m_tmp;
    ScopedEnv m_tmpVar{"TMP", QFile::encodeName(m_tmp.Path())};
    testsupport::TempDir m_cwd;
    ExtensionFolder m_folder;
};

TEST_F(TesselOpen, SelectedFilesReachTheHostAsFullPathsInTheFirstListFile) {
    const QString absolute = m_cwd.File(QStringLiteral("elsewhere/z.jpg"));
    ASSERT_EQ(Run(m_folder.OpenerPath(),
                  {QStringLiteral("a b.jpg"), QStringLiteral("./sub/c.jpg"), absolute},
                  m_cwd.Path()),
              0);

    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].argv.size(), 2u);
    EXPECT_EQ(records[0].argv[0], Bytes(m_folder.HostPath()));
    EXPECT_TRUE(IsListFileIn(records[0].argv[1], m_tmp.Path())) << records[0].argv[1];
    EXPECT_EQ(records[0].listBytes,
              ExpectedListBytes({U16(m_cwd.File(QStringLiteral("a b.jpg"))),
                                 U16(m_cwd.File(QStringLiteral("sub/c.jpg"))), U16(absolute)}));
}

TEST_F(TesselOpen, DropKeepsEveryByteOfTheTarget) {
    // Not valid UTF-8: a Latin-1 name as old cameras and archives leave them.
    const QByteArray target = QFile::encodeName(m_cwd.Path()) + "/caf\xE9 \"1\".jpg";
    // QProcess takes arguments as text and can't pass such bytes: a shell script passes them.
    const QString script = m_cwd.File(QStringLiteral("drop.sh"));
    ASSERT_TRUE(testsupport::WriteFile(script, "exec '" + QFile::encodeName(m_folder.OpenerPath()) +
                                                   "' --drop \"$(printf '" + target +
                                                   "')\" a.jpg b.jpg\n"));
    ASSERT_EQ(Run(QStringLiteral("/bin/sh"), {script}, m_cwd.Path()), 0);

    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].argv.size(), 5u);
    EXPECT_TRUE(IsListFileIn(records[0].argv[4], m_tmp.Path())) << records[0].argv[4];
    EXPECT_EQ(records[0].argv,
              (std::vector<std::string>{Bytes(m_folder.HostPath()), "-droplet",
                                        target.toStdString(), "-file", records[0].argv[4]}));
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes({U16(m_cwd.File(QStringLiteral("a.jpg"))),
                                                       U16(m_cwd.File(QStringLiteral("b.jpg")))}));
}

struct UsageCase {
    const char* name;
    QStringList args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class TesselOpenUsage : public TesselOpen, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(TesselOpenUsage, RefusesAndStartsNothing) {
    EXPECT_EQ(Run(m_folder.OpenerPath(), GetParam().args, m_cwd.Path()), ExitUsage);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TesselOpenUsage,
    ::testing::Values(UsageCase{"NoFiles", {}},
                      UsageCase{"OnlyEndOfOptions", {QStringLiteral("--")}},
                      UsageCase{"DropWithoutFiles", {QStringLiteral("--drop")}},
                      UsageCase{"DropOnlyTarget",
                                {QStringLiteral("--drop"), QStringLiteral("/t.jpg")}},
                      UsageCase{"GatherADrop",
                                {QStringLiteral("--gather"), QStringLiteral("--drop"),
                                 QStringLiteral("/t.jpg"), QStringLiteral("a.jpg")}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Names with a line break --------------------------------------------------------------

struct LineBreakCase {
    const char* name;
    QStringList args;
    std::vector<const char*> listed; // names in the current folder; none: nothing started
};

void PrintTo(const LineBreakCase& c, std::ostream* os) {
    *os << c.name;
}

class LineBreaks : public TesselOpen, public ::testing::WithParamInterface<LineBreakCase> {};

// A list file holds one path per line: such a name would come out as two paths, the second
// one a file the user never chose. It is refused, never split; the other names go through.
TEST_P(LineBreaks, AreRefusedNeverSplit) {
    const LineBreakCase& c = GetParam();
    for (const char* name : {"holiday", "secret.jpg", "a.jpg"})
        ASSERT_TRUE(testsupport::WriteFile(m_cwd.File(QString::fromLatin1(name)), "x"));
    QByteArray output;
    EXPECT_EQ(Run(m_folder.OpenerPath(), c.args, m_cwd.Path(), &output), ExitFailed);
    EXPECT_TRUE(output.contains("line break")) << output.constData();

    if (c.listed.empty()) {
        EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
        EXPECT_TRUE(m_folder.Records().empty());
        return;
    }
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::u16string> expected;
    for (const char* name : c.listed)
        expected.push_back(U16(m_cwd.File(QString::fromLatin1(name))));
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineBreaks,
    ::testing::Values(LineBreakCase{"Alone", {QStringLiteral("holiday\nsecret.jpg")}, {}},
                      LineBreakCase{
                          "AmongOthers",
                          {QStringLiteral("a.jpg"), QStringLiteral("holiday\nsecret.jpg")},
                          {"a.jpg"}},
                      LineBreakCase{"Dropped",
                                    {QStringLiteral("--drop"), QStringLiteral("a.jpg"),
                                     QStringLiteral("holiday\nsecret.jpg")},
                                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- When Tessel can't be started ---------------------------------------------------------

enum class Failure { ListFolderNotWritable, ListNotWritable, HostMissing };

struct FailureCase {
    const char* name;
    Failure failure;
    const char* said; // the reason on standard error
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailures : public TesselOpen, public ::testing::WithParamInterface<FailureCase> {};

// tessel-open says why and exits non-zero, and leaves no list file behind.
TEST_P(StartFailures, AreReportedAndLeaveNothingBehind) {
    const FailureCase& c = GetParam();
    const QString photo = m_cwd.File(QStringLiteral("a.jpg"));
    QString program = m_folder.OpenerPath();
    QStringList args{photo};
    switch (c.failure) {
    case Failure::ListFolderNotWritable:
        // Root may write anywhere: the run drops to the user nobody, for whom the temporary
        // folder (root's, 0700) is closed; the programs' folder must be open to nobody.
        if (geteuid() == 0) {
            ASSERT_TRUE(QFile::setPermissions(
                m_folder.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadOther | QFile::ExeOther));
            args = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                               QStringLiteral("--clear-groups"), program} +
                   args;
            program = QStringLiteral("setpriv");
        } else {
            ASSERT_TRUE(QFile::setPermissions(m_tmp.Path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        break;
    case Failure::ListNotWritable:
        // No file may grow past 0 bytes; the signal for it is ignored, so the write fails.
        args =
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""), program} +
            args;
        program = QStringLiteral("/bin/sh");
        break;
    case Failure::HostMissing:
        ASSERT_TRUE(QFile::remove(m_folder.HostPath()));
        break;
    }
    QByteArray output;
    EXPECT_EQ(Run(program, args, QStringLiteral("/"), &output), ExitFailed);
    EXPECT_TRUE(output.contains(c.said)) << output.constData();
    EXPECT_TRUE(output.contains("Tessel was not started")) << output.constData();
    QFile::setPermissions(m_tmp.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty())
        << QDir(m_tmp.Path())
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
               .join(u' ')
               .toStdString();
    EXPECT_TRUE(m_folder.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    ::testing::Values(
        FailureCase{"ListFolderNotWritable", Failure::ListFolderNotWritable, "Unable to open"},
        FailureCase{"ListNotWritable", Failure::ListNotWritable, "Unable to write to"},
        FailureCase{"HostMissing", Failure::HostMissing, "Unable to start"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tessel's window can't appear without a display: rather than start it for nothing and exit 0,
// tessel-open says why and starts nothing.
TEST_F(TesselOpen, WithoutADisplayFailsWithTheReasonAndStartsNothing) {
    ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    ScopedEnv x11("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const QStringList& args : {QStringList{QStringLiteral("a.jpg")},
                                    QStringList{QStringLiteral("--drop"), QStringLiteral("t.jpg"),
                                                QStringLiteral("a.jpg")}}) {
        QByteArray output;
        EXPECT_EQ(Run(m_folder.OpenerPath(), args, m_cwd.Path(), &output), ExitFailed);
        EXPECT_TRUE(output.contains("no display found")) << output.constData();
    }
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

// ---- Gathering the starts of one selection --------------------------------------------------

class Gathering : public TesselOpen {
protected:
    // The list files written, one per start of the host.
    QStringList ListFiles() const {
        return QDir(m_tmp.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The paths of a record's list, sorted.
    static std::vector<std::u16string> SortedPaths(const Record& record) {
        std::vector<std::u16string> paths;
        std::u16string line;
        const std::string bytes = record.listBytes.value_or(std::string());
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto unit =
                static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
            if (unit == u'\n') {
                paths.push_back(line);
                line.clear();
            } else {
                line.push_back(unit);
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    testsupport::TempDir m_runtime;
    ScopedEnv m_runtimeVar{"XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.Path())};
    const QString m_gatherFile =
        m_runtime.File(QStringLiteral("tessel-open-%1.gather").arg(geteuid()));
};

// A file manager that starts the entry once per selected file: the starts that come together
// open one window with every file, not one window each.
TEST_F(Gathering, StartsThatComeTogetherOpenOneWindow) {
    // The test holds the gather file's lock while the three start, so that all wait for it
    // together: the first to get it collects, and the others join at once.
    const int fd =
        open(QFile::encodeName(m_gatherFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    std::vector<std::unique_ptr<testsupport::StartedProgram>> starts;
    const std::vector<const char*> names{"a.jpg", "b b.jpg", "c.jpg"};
    for (const char* name : names) {
        testsupport::Program program(m_folder.OpenerPath(),
                                     {QStringLiteral("--gather"), QString::fromLatin1(name)});
        program.folder = m_cwd.Path();
        program.mergeErrors = true;
        starts.push_back(std::make_unique<testsupport::StartedProgram>(program));
        ASSERT_TRUE(starts.back()->Started());
    }
    // Waits until the kernel lists all three as waiting for the lock (/proc/locks: "->").
    const QByteArray inode = ':' + QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ' ';
    const auto waiting = [&] {
        int count = 0;
        for (const QByteArray& line :
             testsupport::ReadFile(QStringLiteral("/proc/locks")).split('\n'))
            count += line.contains("->") && line.contains(inode);
        return count;
    };
    for (int i = 0; i < 60000 && waiting() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(waiting(), 3);
    close(fd);

    for (auto& start : starts) {
        const testsupport::ProgramResult result = start->Finish(std::chrono::minutes(1));
        EXPECT_EQ(result.exitCode, 0) << result.out.constData();
    }
    // Every start has ended: each start of the host wrote its list file before.
    EXPECT_EQ(ListFiles().size(), 1) << ListFiles().join(u' ').toStdString();
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::u16string> expected;
    for (const char* name : names)
        expected.push_back(U16(m_cwd.File(QString::fromLatin1(name))));
    EXPECT_EQ(SortedPaths(records[0]), expected);
    // The gathering is over: the next start collects anew.
    EXPECT_EQ(QFileInfo(m_gatherFile).size(), 0);
}

// What a collector that died left behind is no gathering to join: the start collects and
// opens its own files only.
TEST_F(Gathering, LeftoversOfADeadCollectorAreNotOpened) {
    // A process id above any the kernel hands out.
    ASSERT_TRUE(testsupport::WriteFile(m_gatherFile,
                                       QByteArray("2147483647") + '\0' + "/left/over.jpg" + '\0'));
    ASSERT_TRUE(QFile::setPermissions(m_gatherFile, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_EQ(Run(m_folder.OpenerPath(), {QStringLiteral("--gather"), QStringLiteral("a.jpg")},
                  m_cwd.Path()),
              0);
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes({U16(m_cwd.File(QStringLiteral("a.jpg")))}));
}

// A gather file that someone else could read or change is not used: the files go on alone.
TEST_F(Gathering, AGatherFileOpenToOthersIsNotUsed) {
    ASSERT_TRUE(testsupport::WriteFile(m_gatherFile, QByteArray()));
    ASSERT_TRUE(QFile::setPermissions(m_gatherFile, QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadOther | QFile::WriteOther));
    QByteArray output;
    ASSERT_EQ(Run(m_folder.OpenerPath(), {QStringLiteral("--gather"), QStringLiteral("a.jpg")},
                  m_cwd.Path(), &output),
              0);
    EXPECT_TRUE(output.contains("not a private file")) << output.constData();
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes({U16(m_cwd.File(QStringLiteral("a.jpg")))}));
}

TEST_F(TesselOpen, WithoutTheExtensionBesideItFailsCleanly) {
    testsupport::TempDir alone;
    const QString program = alone.File(QStringLiteral("tessel-open"));
    ASSERT_TRUE(QFile::copy(m_folder.OpenerPath(), program));
    EXPECT_EQ(Run(program, {QStringLiteral("/a.jpg")}, m_cwd.Path()), ExitFailed);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
}

// The extension is loaded into file-manager processes: it exports its two entry points only
// and brings no Qt with it.
TEST(ExtensionLibrary, ExportsOnlyTheEntryPointsAndNeedsNoQt) {
    const QString library = testsupport::BinDir() + QStringLiteral("/libTslExt.so");
    QByteArray symbols;
    ASSERT_EQ(testsupport::Run({QStringLiteral("nm"), QStringLiteral("-D"),
                                QStringLiteral("--defined-only"),
                                QStringLiteral("--format=just-symbols"), library},
                               &symbols),
              0)
        << symbols.toStdString();
    QStringList names = QString::fromLatin1(symbols).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("DllCanUnloadNow"),
                                  QStringLiteral("DllGetClassObject")}));

    QByteArray dynamic;
    ASSERT_EQ(testsupport::Run(
                  {QStringLiteral("readelf"), QStringLiteral("-d"), QStringLiteral("-W"), library},
                  &dynamic),
              0);
    EXPECT_TRUE(dynamic.contains("(NEEDED)"));
    EXPECT_FALSE(dynamic.contains("libQt")) << dynamic.toStdString();
}

} // namespace
} // namespace shellexttest
