// The list-and-start procedure of libTslExt.so, with a recording program in place of the host
// program tsl beside the extension: the list file's name, place and bytes, the arguments the
// host receives, and the safety of the file's creation.

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "extension.h"
#include "listfile.h"

namespace shellexttest {
namespace {

class ListAndStart : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_ext.Loaded()) << m_ext.Error(); }

    com::ComPtr<com::IContextMenu> Select(const std::vector<std::u16string>& paths) {
        com::ComPtr<com::IShellExtInit> init =
            m_ext.Create<com::IShellExtInit>(com::IID_IShellExtInit);
        com::ComPtr<TestDataObject> data = TestDataObject::Create(paths);
        EXPECT_EQ(init->Initialize(nullptr, data.Get(), nullptr), com::S_OK);
        com::ComPtr<com::IContextMenu> menu;
        EXPECT_EQ(init.As(com::IID_IContextMenu, menu), com::S_OK);
        return menu;
    }

    // "Tessel..." chosen on the selected paths; what InvokeCommand answered.
    com::HRESULT Invoke(const std::vector<std::u16string>& paths) {
        com::ComPtr<com::IContextMenu> menu = Select(paths);
        com::Menu shellMenu;
        EXPECT_EQ(menu->QueryContextMenu(&shellMenu, 0, 1, 100, com::CMF_NORMAL), 1);
        com::CMINVOKECOMMANDINFO info;
        info.lpVerb = com::UINT{0};
        return menu->InvokeCommand(&info);
    }

    // The list file of a record: its last argument, which must lie right in the temporary
    // folder under a name of the extension's.
    [[nodiscard]] std::string ListOf(const Record& record) const {
        const std::string list = record.argv.empty() ? std::string() : record.argv.back();
        EXPECT_TRUE(IsListFileIn(list, m_tmp.Path())) << list;
        return list;
    }

    testsupport::TempDir m_tmp;
    ScopedEnv m_tmpVar{"TMP", QFile::encodeName(m_tmp.Path())};
    ExtensionFolder m_folder;
    LoadedExtension m_ext{m_folder.LibraryPath()};
};

const std::vector<std::u16string> ThreePhotos{
    u"/photos/2023 summer/a b.jpg", U16(QString::fromUtf8("/photos/it's \"quoted\" & $(odd).jpg")),
    U16(QString::fromUtf8("/fotos/été/日本/\xF0\x9F\x98\x80.cr2")), // emoji: a surrogate pair
};

TEST_F(ListAndStart, SelectionWritesTheListAndStartsTheHostWithIt) {
    ASSERT_EQ(Invoke(ThreePhotos), com::S_OK);

    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const std::string list = ListOf(records[0]);
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{Bytes(m_folder.HostPath()), list}));
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes(ThreePhotos));
    // The list file stays for the host to delete, readable by its owner only.
    struct stat st {};
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ListAndStart, DropGivesTheDropletFormWithTheTargetWhole) {
    // Longer than any Windows path buffer, with blanks and quotes: it must arrive whole.
    QString target = QStringLiteral("/albums/\"best\" of/");
    while (target.size() < 400)
        target += QStringLiteral("a long folder name/");
    target += QStringLiteral("target.jpg");
    const std::vector<std::u16string> dropped{u"/photos/one.jpg", u"/photos/two words.jpg"};

    com::ComPtr<com::IPersistFile> persist = m_ext.Create<com::IPersistFile>(com::IID_IPersistFile);
    ASSERT_EQ(persist->Load(U16(target).c_str(), 0), com::S_OK);
    com::ComPtr<com::IDropTarget> dropTarget;
    ASSERT_EQ(persist.As(com::IID_IDropTarget, dropTarget), com::S_OK);
    com::ComPtr<TestDataObject> data = TestDataObject::Create(dropped);
    com::DWORD effect = com::DROPEFFECT_COPY;
    ASSERT_EQ(dropTarget->DragEnter(data.Get(), 0, {}, &effect), com::S_OK);
    ASSERT_EQ(effect, com::DROPEFFECT_COPY);
    effect = 0x5;
    ASSERT_EQ(dropTarget->Drop(data.Get(), 0, {}, &effect), com::S_OK);
    EXPECT_EQ(effect, 0x5u);
    EXPECT_EQ(data->References(), 1u);

    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv,
              (std::vector<std::string>{Bytes(m_folder.HostPath()), "-droplet", Bytes(target),
                                        "-file", ListOf(records[0])}));
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes(dropped));
}

TEST_F(ListAndStart, TwoCommandsWriteTwoListFiles) {
    const std::vector<std::u16string> first{u"/a/1.jpg"};
    const std::vector<std::u16string> second{u"/b/2.jpg", u"/b/3.jpg"};
    ASSERT_EQ(Invoke(first), com::S_OK);
    ASSERT_EQ(Invoke(second), com::S_OK);

    const std::vector<Record> records = m_folder.WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    std::map<std::optional<std::string>, std::string> listByBytes;
    for (const Record& r : records) {
        ASSERT_EQ(r.argv.size(), 2u);
        listByBytes[r.listBytes] = ListOf(r);
    }
    ASSERT_EQ(listByBytes.size(), 2u);
    EXPECT_TRUE(listByBytes.count(ExpectedListBytes(first)));
    EXPECT_TRUE(listByBytes.count(ExpectedListBytes(second)));
    EXPECT_NE(listByBytes.begin()->second, listByBytes.rbegin()->second);
}

// In a shared temporary folder another user may lay files and links under names that a list
// file might get. None is ever opened: the list gets a name drawn at random, which nobody can
// foresee, and no count of names laid out in advance uses them up.
TEST_F(ListAndStart, NamesLaidOutInAdvanceAreNeverWrittenThrough) {
    testsupport::TempDir elsewhere;
    const QString victim = elsewhere.File(QStringLiteral("victim"));
    const QString notYet = elsewhere.File(QStringLiteral("not-yet"));
    ASSERT_TRUE(testsupport::WriteFile(victim, "precious"));
    for (int n = 0; n < 100; ++n) {
        const QString name = m_tmp.File(QStringLiteral("tsl%1").arg(n));
        switch (n % 3) {
        case 0:
            ASSERT_TRUE(testsupport::WriteFile(name, "taken"));
            break;
        case 1:
            ASSERT_TRUE(QFile::link(victim, name));
            break;
        default:
            ASSERT_TRUE(QFile::link(notYet, name));
            break;
        }
    }

    const std::vector<std::u16string> photos{u"/b/2.jpg"};
    ASSERT_EQ(Invoke(photos), com::S_OK);

    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(ListOf(records[0]).empty());
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes(photos));
    EXPECT_EQ(testsupport::ReadFile(m_tmp.File(QStringLiteral("tsl0"))), "taken");
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    EXPECT_FALSE(QFileInfo::exists(notYet));
}

// A list holds one path per line: a path with a line feed would be split in two.
TEST_F(ListAndStart, APathWithALineBreakIsLeftOutNeverSplit) {
    ASSERT_EQ(Invoke({u"/a/1.jpg", u"/a/holiday\nsecret.jpg", u"/a/2.jpg"}), com::S_OK);
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes({u"/a/1.jpg", u"/a/2.jpg"}));

    // With nothing left to list, nothing is made or started, and the caller hears of it.
    EXPECT_EQ(Invoke({u"/a/holiday\nsecret.jpg"}), com::E_FAIL);
    EXPECT_EQ(m_folder.Records().size(), 1u);
}

TEST_F(ListAndStart, LeavesNoChildBehind) {
    ASSERT_EQ(Invoke({u"/a/1.jpg"}), com::S_OK);
    ASSERT_EQ(m_folder.WaitForRecords(1).size(), 1u);
    // The host was started detached: nothing of it is a child of ours, running or a zombie.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Installed, the host lies in the programs' folder, found relative to the extension's own.
TEST_F(ListAndStart, HostInTheInstalledProgramsFolderIsStartedWhenNoneIsBeside) {
    const QString bin = m_folder.Path() + QStringLiteral("/" TSL_TEST_BINDIR);
    const QString installed = bin + u'/' + QString::fromLatin1(tslext::HostProgramName);
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::rename(m_folder.HostPath(), installed));
    ASSERT_EQ(Invoke({u"/a/1.jpg"}), com::S_OK);
    const std::vector<Record> records = m_folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_FALSE(records[0].argv.empty());
    EXPECT_EQ(QFileInfo(QFile::decodeName(QByteArray::fromStdString(records[0].argv[0])))
                  .canonicalFilePath(),
              QFileInfo(installed).canonicalFilePath());
    EXPECT_EQ(records[0].listBytes, ExpectedListBytes({u"/a/1.jpg"}));
}

TEST_F(ListAndStart, MissingHostFailsAndRemovesTheList) {
    ASSERT_TRUE(QFile::remove(m_folder.HostPath()));
    EXPECT_EQ(Invoke({u"/a/1.jpg"}), com::E_FAIL);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

// ---- Where the list file goes ----------------------------------------------------------------

enum class Var { Unset, Folder, Missing, File };

struct TempFolderCase {
    const char* name;
    Var tmp;
    Var tmpdir;
    enum { InTmp, InTmpdir, InSlashTmp } expected;
};

void PrintTo(const TempFolderCase& c, std::ostream* os) {
    *os << c.name;
}

const TempFolderCase TempFolderCases[] = {
    {"TmpNamesAFolder", Var::Folder, Var::Folder, TempFolderCase::InTmp},
    {"TmpUnset", Var::Unset, Var::Folder, TempFolderCase::InTmpdir},
    {"TmpMissing", Var::Missing, Var::Folder, TempFolderCase::InTmpdir},
    {"TmpNamesAFile", Var::File, Var::Folder, TempFolderCase::InTmpdir},
    {"NeitherSet", Var::Unset, Var::Unset, TempFolderCase::InSlashTmp},
    {"BothMissing", Var::Missing, Var::Missing, TempFolderCase::InSlashTmp},
};

class ListFolder : public ::testing::TestWithParam<TempFolderCase> {};

TEST_P(ListFolder, TmpThenTmpdirThenSlashTmp) {
    const TempFolderCase& c = GetParam();
    testsupport::TempDir tmp;
    testsupport::TempDir tmpdir;
    testsupport::TempDir scratch;
    const QString file = scratch.File(QStringLiteral("a-file"));
    ASSERT_TRUE(testsupport::WriteFile(file, "x"));
    const auto value = [&](Var v, const QString& folder) -> std::optional<QByteArray> {
        switch (v) {
        case Var::Unset:
            return std::nullopt;
        case Var::Folder:
            return QFile::encodeName(folder);
        case Var::Missing:
            return QFile::encodeName(scratch.File(QStringLiteral("missing")));
        case Var::File:
            return QFile::encodeName(file);
        }
        return std::nullopt;
    };
    ExtensionFolder folder;
    LoadedExtension ext(folder.LibraryPath());
    ASSERT_TRUE(ext.Loaded()) << ext.Error();
    ScopedEnv tmpVar("TMP", value(c.tmp, tmp.Path()));
    ScopedEnv tmpdirVar("TMPDIR", value(c.tmpdir, tmpdir.Path()));

    com::ComPtr<com::IShellExtInit> init = ext.Create<com::IShellExtInit>(com::IID_IShellExtInit);
    ASSERT_EQ(init->Initialize(nullptr, TestDataObject::Create({u"/a/1.jpg"}).Get(), nullptr),
              com::S_OK);
    com::ComPtr<com::IContextMenu> menu;
    ASSERT_EQ(init.As(com::IID_IContextMenu, menu), com::S_OK);
    com::CMINVOKECOMMANDINFO info;
    ASSERT_EQ(menu->InvokeCommand(&info), com::S_OK);

    const std::vector<Record> records = folder.WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].argv.size(), 2u);
    const QString list = QFile::decodeName(QByteArray::fromStdString(records[0].argv[1]));
    const QFileInfo info2(list);
    switch (c.expected) {
    case TempFolderCase::InTmp:
        EXPECT_EQ(info2.path(), tmp.Path());
        break;
    case TempFolderCase::InTmpdir:
        EXPECT_EQ(info2.path(), tmpdir.Path());
        break;
    case TempFolderCase::InSlashTmp:
        EXPECT_EQ(info2.path(), QStringLiteral("/tmp"));
        break;
    }
    EXPECT_TRUE(tslext::IsListFileName(Bytes(info2.fileName()))) << info2.fileName().toStdString();
    if (c.expected == TempFolderCase::InSlashTmp)
        QFile::remove(list);
}

INSTANTIATE_TEST_SUITE_P(Table, ListFolder, ::testing::ValuesIn(TempFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace shellexttest
