// tessel-open, the program the file managers' menu entries run: it loads libTslExt.so from its
// own folder and drives it as a shell drives a context-menu and drop handler. A recording
// program stands in for the host program tsl beside them.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "extension.h"

namespace shellexttest {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

class TesselOpen : public ::testing::Test {
protected:
    // Runs tessel-open with these arguments from folder cwd; its exit code (-1 if it crashed).
    int Run(const QString& program, const QStringList& args, const QString& cwd) {
        QProcess p;
        p.setWorkingDirectory(cwd);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        if (!p.waitForFinished(60000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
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
    const std::string list = Bytes(m_tmp.File(QStringLiteral("tsl2"))); // a fresh process
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{Bytes(m_folder.HostPath()), list}));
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
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{
                                   Bytes(m_folder.HostPath()), "-droplet", target.toStdString(),
                                   "-file", Bytes(m_tmp.File(QStringLiteral("tsl2")))}));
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
    EXPECT_EQ(Run(m_folder.OpenerPath(), GetParam().args, m_cwd.Path()), kExitUsage);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TesselOpenUsage,
    ::testing::Values(UsageCase{"NoFiles", {}},
                      UsageCase{"OnlyEndOfOptions", {QStringLiteral("--")}},
                      UsageCase{"DropWithoutFiles", {QStringLiteral("--drop")}},
                      UsageCase{"DropOnlyTarget",
                                {QStringLiteral("--drop"), QStringLiteral("/t.jpg")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TesselOpen, WithoutTheExtensionBesideItFailsCleanly) {
    testsupport::TempDir alone;
    const QString program = alone.File(QStringLiteral("tessel-open"));
    ASSERT_TRUE(QFile::copy(m_folder.OpenerPath(), program));
    EXPECT_EQ(Run(program, {QStringLiteral("/a.jpg")}, m_cwd.Path()), kExitFailed);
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
