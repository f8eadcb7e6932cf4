// End to end: tessel-open with real photos, the real extension and the real host program tsl,
// which reads and deletes the list file and opens the main dialog (offscreen). The dialog's
// rows are seen through the test host, whose build of libtsl.so reports them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

#include "extension.h"

namespace shellexttest {
namespace {

// When set, the test host's main dialog writes the full path of each row, one per line, to the
// named file once the handed-over paths are loaded, and closes itself.
constexpr char RowsHook[] = "TSL_TEST_ROWS_FILE";
constexpr int WaitMs = 120000;
constexpr int OpenPollMs = 20;

template <class Done> bool WaitFor(Done done) {
    for (int waited = 0; waited < WaitMs; waited += OpenPollMs) {
        if (done())
            return true;
        QThread::msleep(OpenPollMs);
    }
    return done();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const QString& folder : {testsupport::BinDir(), testsupport::TestHostDir()})
            if (!QFile::exists(folder + QStringLiteral("/tsl")) ||
                !QFile::exists(folder + QStringLiteral("/libtsl.so")))
                GTEST_SKIP() << "the host program tsl or libtsl.so is not built in "
                             << folder.toStdString();
        for (const char* name : {"a.jpg", "b b.jpg", "c.jpg"}) {
            const QString path = m_photos.File(QString::fromLatin1(name));
            QImage image(32, 24, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(path, "JPEG"));
            m_paths << path;
        }
    }

    // Runs the tessel-open of folder with the photos.
    int RunOpener(const QString& folder) {
        return testsupport::RunProgram(
                   testsupport::Program(folder + QStringLiteral("/tessel-open"), m_paths),
                   std::chrono::minutes(1))
            .exitCode;
    }

    testsupport::ScopedSettings m_settings;
    testsupport::TempDir m_photos;
    testsupport::TempDir m_tmp;
    ScopedEnv m_tmpVar{"TMP", QFile::encodeName(m_tmp.Path())};
    QStringList m_paths;
};

// Without a display the window of the real tsl could not appear: tessel-open says so, with a
// failing status, and no list file is written for a host that would only end.
TEST_F(EndToEnd, WithoutADisplayTesselOpenFailsAndLeavesNoListFile) {
    ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    ScopedEnv x11("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const testsupport::ProgramResult result = testsupport::RunProgram(
        testsupport::Program(testsupport::BinDir() + QStringLiteral("/tessel-open"), m_paths),
        std::chrono::minutes(1));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("no display found")) << result.err.constData();
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty())
        << QDir(m_tmp.Path()).entryList(QDir::Files).join(u' ').toStdString();
}

TEST_F(EndToEnd, ThreePhotosOpenTheMainDialogWithThreeRows) {
    const QString rowsFile = m_tmp.File(QStringLiteral("rows.txt"));
    ScopedEnv hook(RowsHook, QFile::encodeName(rowsFile));
    ScopedEnv platform("QT_QPA_PLATFORM", QByteArray("offscreen"));

    ASSERT_EQ(RunOpener(testsupport::TestHostDir()), 0);

    ASSERT_TRUE(WaitFor([&] { return QFile::exists(rowsFile); })) << "the dialog never reported";
    QStringList rows =
        QString::fromUtf8(testsupport::ReadFile(rowsFile)).split(u'\n', Qt::SkipEmptyParts);
    rows.sort();
    QStringList expected = m_paths;
    expected.sort();
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(WaitFor([&] {
        return QDir(m_tmp.Path()).entryList(QDir::Files) == QStringList{QStringLiteral("rows.txt")};
    })) << "the list file was not deleted";
}

// ---- Names that are easy to garble ---------------------------------------------------------

struct NameCase {
    const char* name;
    std::vector<QByteArray> given; // names in the photo folder, handed to tessel-open
    std::vector<QByteArray> rows;  // the dialog's rows, names in the photo folder, sorted
    int exitCode;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class Names : public EndToEnd, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, ReachTheDialogAsTheFilesTheUserChose) {
    const NameCase& c = GetParam();
    const QByteArray folder = QFile::encodeName(m_photos.Path()) + '/';
    // The files that a garbled or split name would lead to exist too.
    for (const char* name : {"caf", "caf\xC3\xA9.jpg", "holiday", "secret.jpg", "scan.jpg"}) {
        const int fd = open((folder + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    std::vector<QByteArray> argv{QFile::encodeName(testsupport::TestHostDir() + "/tessel-open")};
    for (const QByteArray& name : c.given) {
        const int fd = open((folder + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        close(fd);
        argv.push_back(folder + name);
    }
    const QString rowsFile = m_tmp.File(QStringLiteral("rows.txt"));
    ScopedEnv hook(RowsHook, QFile::encodeName(rowsFile));
    ScopedEnv platform("QT_QPA_PLATFORM", QByteArray("offscreen"));

    QByteArray output;
    EXPECT_EQ(testsupport::RunNative(argv, &output), c.exitCode) << output.constData();

    ASSERT_TRUE(WaitFor([&] { return QFile::exists(rowsFile); })) << "the dialog never reported";
    std::vector<QByteArray> rows;
    for (const QByteArray& row : testsupport::ReadFile(rowsFile).split('\n'))
        if (!row.isEmpty())
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    std::vector<QByteArray> expected;
    for (const QByteArray& name : c.rows)
        expected.push_back(folder + name);
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(WaitFor([&] {
        return QDir(m_tmp.Path()).entryList(QDir::Files) == QStringList{QStringLiteral("rows.txt")};
    })) << "the list file was not deleted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    ::testing::Values(
        // Latin-1, as old cameras and archives leave names: not UTF-8.
        NameCase{"NotUtf8", {"caf\xE9.jpg"}, {"caf\xE9.jpg"}, 0},
        // One path per line in the list: refused, never split into "holiday" and "secret.jpg".
        NameCase{"LineFeed", {"a.jpg", "holiday\nsecret.jpg"}, {"a.jpg"}, 1},
        NameCase{"CarriageReturnAtTheEnd", {"scan.jpg\r"}, {"scan.jpg\r"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace shellexttest
