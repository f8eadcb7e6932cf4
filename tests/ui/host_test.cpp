// The tsl program's command line: which file it takes for a list file (and deletes), which it
// opens as a path, and that the bytes of a name reach the dialog unchanged. Without a display
// tsl stops after reading its command line, which shows what it read and deleted; with the
// offscreen platform, run from the test host, the dialog reports its rows (TSL_TEST_ROWS_FILE)
// and closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include <QFile>

#include "testsupport.h"

namespace {

// Every run is bounded, so that a tsl that hangs fails the test instead of stalling it.
constexpr std::chrono::seconds Bound{120};
constexpr int NoDisplayExit = 1;
// Named as the extension names its list files.
constexpr char ListName[] = "tsl0123456789abcdef";

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QByteArray ListFile(const std::vector<QByteArray>& paths) {
    QByteArray bytes("\xff\xfe", 2);
    for (const QByteArray& path : paths) {
        const QString line = QString::fromUtf8(path) + QLatin1Char('\n');
        bytes.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    }
    return bytes;
}

bool MakeFile(const QByteArray& path, const QByteArray& bytes, mode_t mode) {
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = write(fd, bytes.constData(), bytes.size()) == bytes.size();
    return close(fd) == 0 && written && chmod(path.constData(), mode) == 0;
}

// Runs the tsl of folder with TMP set and env added, and no display unless env names one.
int RunTsl(const QString& folder, const QByteArray& tmp, const std::vector<QByteArray>& env,
           const std::vector<QByteArray>& args, QByteArray* output) {
    testsupport::Program tsl({Native(folder + "/tsl")});
    tsl.argv.insert(tsl.argv.end(), args.begin(), args.end());
    tsl.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    tsl.setEnv = {"TMP=" + tmp};
    tsl.setEnv.insert(tsl.setEnv.end(), env.begin(), env.end());
    tsl.mergeErrors = true;
    const testsupport::ProgramResult result = testsupport::RunProgram(tsl, Bound);
    *output = result.out;
    return result.exitCode;
}

class Host : public ::testing::Test {
protected:
    [[nodiscard]] QByteArray InTmp(const QByteArray& name) const {
        return Native(m_tmp.Path()) + '/' + name;
    }
    [[nodiscard]] QByteArray Elsewhere(const QByteArray& name) const {
        return Native(m_elsewhere.Path()) + '/' + name;
    }

    int RunWithoutDisplay(const std::vector<QByteArray>& args, QByteArray* output = nullptr) {
        QByteArray ignored;
        return RunTsl(testsupport::BinDir(), Native(m_tmp.Path()), {}, args,
                      output ? output : &ignored);
    }

    // The rows of the dialog that tsl opens offscreen, as file-system bytes, sorted.
    std::vector<QByteArray> DialogRows(const std::vector<QByteArray>& args) {
        const QByteArray report = Native(m_reports.File(QStringLiteral("rows")));
        QFile::remove(QFile::decodeName(report));
        QByteArray output;
        const int code =
            RunTsl(testsupport::TestHostDir(), Native(m_tmp.Path()),
                   {"QT_QPA_PLATFORM=offscreen", "TSL_TEST_ROWS_FILE=" + report}, args, &output);
        EXPECT_EQ(code, 0) << output.constData();
        std::vector<QByteArray> rows;
        for (const QByteArray& line : testsupport::ReadFile(QFile::decodeName(report)).split('\n'))
            if (!line.isEmpty())
                rows.push_back(line);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    testsupport::ScopedSettings m_settings;
    testsupport::TempDir m_tmp;
    testsupport::TempDir m_elsewhere;
    testsupport::TempDir m_reports;
};

TEST_F(Host, WithoutADisplayItSaysSoAfterTakingTheListFile) {
    const QByteArray list = InTmp(ListName);
    ASSERT_TRUE(MakeFile(list, ListFile({Elsewhere("a.jpg")}), 0600));
    QByteArray output;
    EXPECT_EQ(RunWithoutDisplay({list}, &output), NoDisplayExit);
    EXPECT_TRUE(output.contains("no display")) << output.constData();
    EXPECT_FALSE(QFile::exists(QFile::decodeName(list)));

    ASSERT_TRUE(MakeFile(list, ListFile({Elsewhere("b.jpg")}), 0600));
    EXPECT_EQ(RunWithoutDisplay({"-droplet", Elsewhere("x"), "-file", list}), NoDisplayExit);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(list)));
    EXPECT_EQ(RunWithoutDisplay({"photo.jpg"}, &output), NoDisplayExit);
    EXPECT_TRUE(output.contains("no display"));
}

// The report of the dialog's rows lives in the test host's build of the library only.
TEST(ShippedHost, CarriesNoTestHook) {
    for (const char* name : {"/tsl", "/libtsl.so"}) {
        const QByteArray bytes = testsupport::ReadFile(testsupport::BinDir() + QLatin1String(name));
        ASSERT_FALSE(bytes.isEmpty()) << name;
        EXPECT_FALSE(bytes.contains("TSL_TEST_ROWS_FILE")) << name;
    }
    EXPECT_TRUE(testsupport::ReadFile(testsupport::TestHostDir() + QStringLiteral("/libtsl.so"))
                    .contains("TSL_TEST_ROWS_FILE"));
}

TEST_F(Host, HelpAndUnknownOptions) {
    QByteArray output;
    EXPECT_EQ(RunWithoutDisplay({"--help"}, &output), 0);
    EXPECT_TRUE(output.contains("-droplet PATH -file LISTFILE"));
    EXPECT_EQ(RunWithoutDisplay({"--bogus"}, &output), 2);
    EXPECT_EQ(RunWithoutDisplay({"--version"}, &output), 0);
    EXPECT_EQ(output.trimmed(), QByteArray("tsl (Tessel) " TSL_PROJECT_VERSION));
}

// ---- What is taken for a list file ---------------------------------------------------------

// Where a case's file lies, and what it is.
struct Place {
    QByteArray tmp;       // the temporary folder (TMP)
    QByteArray elsewhere; // a folder of the user's
};

struct ListFileCase {
    const char* name;
    // Makes the file and returns the path to give tsl; false on failure.
    std::function<bool(const Place&, QByteArray& path)> make;
    bool taken; // read as a list and deleted; otherwise left exactly as it was
    bool needsRoot = false;
};

void PrintTo(const ListFileCase& c, std::ostream* os) {
    *os << c.name;
}

const QByteArray Listed = ListFile({"/photos/listed.jpg"});

const ListFileCase ListFileCases[] = {
    {"TheExtensionsListFile",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return MakeFile(path, Listed, 0600);
     },
     true},
    {"Utf16TextFileOfTheUser",
     [](const Place& p, QByteArray& path) {
         path = p.elsewhere + "/notes.txt";
         return MakeFile(path, Listed, 0600);
     },
     false},
    {"ListNameOutsideTheTemporaryFolder",
     [](const Place& p, QByteArray& path) {
         path = p.elsewhere + '/' + ListName;
         return MakeFile(path, Listed, 0600);
     },
     false},
    {"InASubfolderOfTheTemporaryFolder",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + "/sub/" + ListName;
         return mkdir((p.tmp + "/sub").constData(), 0700) == 0 && MakeFile(path, Listed, 0600);
     },
     false},
    {"OtherNameInTheTemporaryFolder",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + "/tsl2";
         return MakeFile(path, Listed, 0600);
     },
     false},
    {"ReadableByOthers",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return MakeFile(path, Listed, 0644);
     },
     false},
    {"OwnedByAnotherUser",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return MakeFile(path, Listed, 0600) && chown(path.constData(), 65534, 65534) == 0;
     },
     false, true},
    {"LinkToAFileOfTheUser",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return MakeFile(p.elsewhere + "/diary.txt", Listed, 0600) &&
                symlink((p.elsewhere + "/diary.txt").constData(), path.constData()) == 0;
     },
     false},
    {"SecondNameOfAFileOfTheUser",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return MakeFile(p.elsewhere + "/diary.txt", Listed, 0600) &&
                link((p.elsewhere + "/diary.txt").constData(), path.constData()) == 0;
     },
     false},
    {"PipeWithTheListName",
     [](const Place& p, QByteArray& path) {
         path = p.tmp + '/' + ListName;
         return mkfifo(path.constData(), 0600) == 0;
     },
     false},
    {"PipeOfTheUser",
     [](const Place& p, QByteArray& path) {
         path = p.elsewhere + "/pipe";
         return mkfifo(path.constData(), 0600) == 0;
     },
     false},
};

// What a path is now, to see that a file left alone is exactly as it was.
QByteArray Describe(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode))
        return "link to " + QFile::symLinkTarget(QFile::decodeName(path)).toUtf8();
    if (S_ISFIFO(st.st_mode))
        return "pipe";
    return QByteArray::number(st.st_mode & 07777, 8) + ' ' + QByteArray::number(st.st_uid) + ' ' +
           testsupport::ReadFile(QFile::decodeName(path));
}

class ListFileKinds : public Host, public ::testing::WithParamInterface<ListFileCase> {};

TEST_P(ListFileKinds, OnlyTheExtensionsOwnListIsReadAndDeleted) {
    const ListFileCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    for (const bool droplet : {false, true}) {
        SCOPED_TRACE(droplet ? "tsl -droplet TARGET -file PATH" : "tsl PATH");
        testsupport::TempDir tmp;
        testsupport::TempDir elsewhere;
        const Place place{Native(tmp.Path()), Native(elsewhere.Path())};
        QByteArray path;
        ASSERT_TRUE(c.make(place, path)) << std::strerror(errno);
        const QByteArray before = Describe(path);
        const QByteArray diary = Describe(place.elsewhere + "/diary.txt");
        const std::vector<QByteArray> args =
            droplet ? std::vector<QByteArray>{"-droplet", place.elsewhere + "/x", "-file", path}
                    : std::vector<QByteArray>{path};

        QByteArray output;
        EXPECT_EQ(RunTsl(testsupport::BinDir(), place.tmp, {}, args, &output), NoDisplayExit)
            << output.constData();

        EXPECT_EQ(Describe(path), c.taken ? QByteArray("missing") : before);
        EXPECT_EQ(Describe(place.elsewhere + "/diary.txt"), diary);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListFileKinds, ::testing::ValuesIn(ListFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the dialog is given -----------------------------------------------------------------

TEST_F(Host, AFileThatIsNotTheExtensionsListIsOpenedAsItself) {
    const QByteArray notes = Elsewhere("notes.txt");
    ASSERT_TRUE(MakeFile(notes, ListFile({Elsewhere("secret.jpg")}), 0600));
    ASSERT_TRUE(MakeFile(Elsewhere("secret.jpg"), "not a photo", 0600));

    EXPECT_EQ(DialogRows({notes}), std::vector<QByteArray>{notes});
    EXPECT_EQ(DialogRows({"-droplet", Elsewhere("x"), "-file", notes}),
              std::vector<QByteArray>{notes});
    EXPECT_TRUE(QFile::exists(QFile::decodeName(notes)));
}

TEST_F(Host, NamesThatAreNotUtf8ReachTheDialogUnchanged) {
    // A Latin-1 name, as old cameras and archives leave them, and a name with a carriage
    // return; the listed one comes through the extension's list file.
    const QByteArray latin1 = Elsewhere("caf\xE9.jpg");
    const QByteArray carriageReturn = Elsewhere("scan\r");
    const QByteArray listed = Elsewhere("\xFF\xFE listed.jpg");
    for (const QByteArray& path : {latin1, carriageReturn, listed})
        ASSERT_TRUE(MakeFile(path, "not a photo", 0600));

    EXPECT_EQ(DialogRows({latin1, carriageReturn}),
              (std::vector<QByteArray>{latin1, carriageReturn})); // sorted: "c" < "s"

    const QByteArray list = InTmp(ListName);
    QByteArray listBytes("\xff\xfe", 2);
    const QString listedPath = QFile::decodeName(Native(m_elsewhere.Path())) +
                               QStringLiteral(u"/\xDCFF\xDCFE listed.jpg\n") +
                               QFile::decodeName(carriageReturn) + QLatin1Char('\n');
    listBytes.append(reinterpret_cast<const char*>(listedPath.utf16()), listedPath.size() * 2);
    ASSERT_TRUE(MakeFile(list, listBytes, 0600));
    EXPECT_EQ(DialogRows({"-droplet", Elsewhere("t\xE9.jpg"), "-file", list}),
              (std::vector<QByteArray>{carriageReturn, listed})); // sorted: "s" < "\xFF"
}

} // namespace
