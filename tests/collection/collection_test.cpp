// The file collection on real folder trees made in temporary folders: items, exclusions,
// the expansion's rows and order, link loops, and the loader's progress and cancel protocol.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testsupport.h"
#include "tsl/main/filecollection.h"
#include "tsl/main/ownerui.h"

namespace {

using testsupport::TempDir;

// Builds files and folders below a temporary folder; names are relative to it.
class Tree {
public:
    QString Path(const QString& relative) const { return m_dir.File(relative); }
    QString Root() const { return m_dir.Path(); }
    void Folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
    void File(const QString& relative) const {
        ASSERT_TRUE(testsupport::WriteFile(Path(relative), "x"));
    }
    void Link(const QString& relative, const QString& target) const {
        ASSERT_TRUE(QFile::link(target, Path(relative)));
    }
    // The display list as paths relative to the root.
    QStringList Rows(const CFileCollection& collection) const {
        QStringList rows;
        if (const auto* list = collection.GetDisplayList()) {
            for (const auto& record : *list)
                rows << QDir(Root()).relativeFilePath(record->GetPath());
        }
        return rows;
    }

private:
    TempDir m_dir;
};

// Points the state folder into a test's tree for its scope.
class ScopedStateHome {
public:
    explicit ScopedStateHome(const QString& folder) {
        if (const char* old = std::getenv("XDG_STATE_HOME"))
            m_old = QByteArray(old);
        setenv("XDG_STATE_HOME", QFile::encodeName(folder).constData(), 1);
    }
    ~ScopedStateHome() {
        if (m_old)
            setenv("XDG_STATE_HOME", m_old->constData(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

private:
    std::optional<QByteArray> m_old;
};

// A folder item "A" whose listing order (ignoring case) differs from the order of its
// names by code units, a nested subfolder, and two file items "Z.jpg" and "b.jpg" that
// sort by code units (upper case first).
void MakeSampleTree(const Tree& tree) {
    tree.Folder("A/Sub/Deeper");
    tree.File("A/a.jpg");
    tree.File("A/B.jpg");
    tree.File("A/Sub/c.jpg");
    tree.File("A/Sub/Deeper/d.jpg");
    tree.File("Z.jpg");
    tree.File("b.jpg");
}

struct ExpansionCase {
    const char* name;
    bool files;
    bool folders;
    bool subfolders;
    QStringList rows;
};

class ExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionTest, GivesTheRowsInOrder) {
    const ExpansionCase& c = GetParam();
    Tree tree;
    MakeSampleTree(tree);
    CFileCollection collection;
    for (const char* item : {"b.jpg", "A", "Z.jpg"})
        ASSERT_TRUE(collection.AddPath(tree.Path(item)));

    collection.Rebuild(c.files, c.folders, c.subfolders, nullptr);
    ASSERT_NE(collection.GetDisplayList(), nullptr);
    EXPECT_EQ(tree.Rows(collection), c.rows);
    // The display list holds copies, never the item records; every folder row, added or found
    // inside one, says it is a folder (a run leaves folders alone by that flag).
    for (const auto& record : *collection.GetDisplayList()) {
        EXPECT_NE(record.get(), collection.Find(record->GetPath()));
        EXPECT_EQ(record->IsFolder(), QFileInfo(record->GetPath()).isDir())
            << record->GetPath().toStdString();
    }
}

const QStringList AllRows{
    "A",     "A/a.jpg", "A/B.jpg", "A/Sub", "A/Sub/c.jpg", "A/Sub/Deeper", "A/Sub/Deeper/d.jpg",
    "Z.jpg", "b.jpg"};

INSTANTIATE_TEST_SUITE_P(
    AllOptionCombinations, ExpansionTest,
    ::testing::Values(ExpansionCase{"Nothing", false, false, false, {}},
                      ExpansionCase{"Files", true, false, false, {"Z.jpg", "b.jpg"}},
                      ExpansionCase{"Folders", false, true, false, {"A"}},
                      ExpansionCase{"Subfolders", false, false, true, {}},
                      ExpansionCase{"FilesFolders", true, true, false, {"A", "Z.jpg", "b.jpg"}},
                      ExpansionCase{"FilesSubfolders",
                                    true,
                                    false,
                                    true,
                                    {"A/a.jpg", "A/B.jpg", "A/Sub/c.jpg", "A/Sub/Deeper/d.jpg",
                                     "Z.jpg", "b.jpg"}},
                      ExpansionCase{
                          "FoldersSubfolders", false, true, true, {"A", "A/Sub", "A/Sub/Deeper"}},
                      ExpansionCase{"All", true, true, true, AllRows}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectionItems, SamePathOnceAndLetterCaseMatters) {
    Tree tree;
    tree.File("x.jpg");
    tree.File("X.jpg");
    CFileCollection collection;
    EXPECT_TRUE(collection.AddPath(tree.Path("x.jpg")));
    EXPECT_FALSE(collection.AddPath(tree.Path("x.jpg")));
    EXPECT_TRUE(collection.AddPath(tree.Path("X.jpg")));
    EXPECT_EQ(collection.GetItemCount(), 2);
    EXPECT_FALSE(collection.AddDescriptor(std::make_unique<CFileDescriptor>(tree.Path("x.jpg"))));

    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"X.jpg", "x.jpg"}));
    // Any change of the items releases the display list.
    EXPECT_TRUE(collection.AddPath(tree.Path("missing.jpg")));
    EXPECT_EQ(collection.GetDisplayList(), nullptr);
}

TEST(CollectionItems, FileInsideAddedFolderShowsOnceAtItsFirstPlace) {
    Tree tree;
    MakeSampleTree(tree);
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A/Sub/c.jpg")));
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), AllRows.mid(0, 7));
}

TEST(CollectionItems, NestedItemsListEachPathOnce) {
    Tree tree;
    MakeSampleTree(tree);
    tree.File("A b.jpg");
    tree.File("A-c.jpg");
    CFileCollection collection;
    // "A b.jpg" and "A-c.jpg" sort between "A" and the items below it.
    for (const char* item :
         {"A/Sub/Deeper", "A-c.jpg", "A/Sub", "A", "A/Sub/Deeper/d.jpg", "A b.jpg"})
        ASSERT_TRUE(collection.AddPath(tree.Path(item)));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), AllRows.mid(0, 7) + QStringList({"A b.jpg", "A-c.jpg"}));
}

TEST(CollectionItems, RemovedRowsStayHiddenUntilTheirFolderItemGoes) {
    Tree tree;
    MakeSampleTree(tree);
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    ASSERT_TRUE(collection.AddPath(tree.Path("A/B.jpg")));
    collection.Rebuild(true, true, true, nullptr);
    ASSERT_EQ(tree.Rows(collection), AllRows.mid(0, 7));

    // An expanded file and an expanded subfolder (with its contents) go.
    const std::vector<int> rows{3, 1};
    ASSERT_EQ(tree.Rows(collection).at(3), "A/Sub");
    collection.RemoveRows(rows);
    EXPECT_EQ(collection.GetDisplayList(), nullptr);
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"A", "A/B.jpg"}));

    // A row that is also an item deletes the item; the folder's expansion brings it back.
    collection.RemoveRows(std::vector<int>{1});
    EXPECT_EQ(collection.GetItemCount(), 1);
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"A", "A/B.jpg"}));

    // Removing the folder item forgets the exclusions below it.
    collection.RemoveRows(std::vector<int>{0});
    EXPECT_EQ(collection.GetItemCount(), 0);
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), AllRows.mid(0, 7));
}

TEST(CollectionItems, ExclusionsOfASiblingWithALongerNameAreKept) {
    Tree tree;
    tree.Folder("A");
    tree.Folder("AB");
    tree.File("AB/f.jpg");
    tree.File("AB/g.jpg");
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    ASSERT_TRUE(collection.AddPath(tree.Path("AB")));
    collection.Rebuild(true, false, true, nullptr);
    ASSERT_EQ(tree.Rows(collection), (QStringList{"AB/f.jpg", "AB/g.jpg"}));
    collection.RemoveRows(std::vector<int>{0});
    collection.Rebuild(true, true, true, nullptr);
    ASSERT_EQ(tree.Rows(collection), (QStringList{"A", "AB", "AB/g.jpg"}));

    collection.RemoveRows(std::vector<int>{0}); // the folder item A, a prefix of AB's text
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"AB", "AB/g.jpg"}));
}

TEST(CollectionItems, AddDescriptorTakesTheRecordAndLiftsItsExclusion) {
    Tree tree;
    MakeSampleTree(tree);
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    collection.Rebuild(true, false, true, nullptr);
    collection.RemoveRows(std::vector<int>{0}); // A/a.jpg, now excluded
    auto record = std::make_unique<CFileDescriptor>(tree.Path("A/a.jpg"));
    CFileDescriptor* raw = record.get();
    ASSERT_TRUE(collection.AddDescriptor(std::move(record)));
    EXPECT_EQ(collection.Find(tree.Path("A/a.jpg")), raw);
    collection.Rebuild(true, false, true, nullptr);
    EXPECT_EQ(tree.Rows(collection).first(), "A/a.jpg");

    collection.Clear();
    EXPECT_EQ(collection.GetItemCount(), 0);
    EXPECT_EQ(collection.GetDisplayList(), nullptr);
    EXPECT_EQ(collection.Find(tree.Path("A/a.jpg")), nullptr);
    collection.Rebuild(true, true, true, nullptr); // no items: nothing happens
    EXPECT_EQ(collection.GetDisplayList(), nullptr);
}

TEST(CollectionExpansion, LinkLoopsEnd) {
    Tree tree;
    tree.Folder("L/inner");
    tree.File("L/f.jpg");
    tree.Link("L/inner/up", tree.Path("L"));
    tree.Link("L/self", ".");
    tree.Folder("M");
    tree.File("M/m.jpg");
    tree.Link("L/side", tree.Path("M")); // a link that is no loop is followed
    CFileCollection collection;
    collection.SetFollowLinks(true);
    ASSERT_TRUE(collection.AddPath(tree.Path("L")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"L", "L/f.jpg", "L/inner", "L/inner/up", "L/self",
                                                  "L/side", "L/side/m.jpg"}));
}

// Links met inside a listed folder are rows of their own that say where they lead, and are
// followed neither into a folder nor to a file; a link named as an item is taken where it
// leads. With Files cleared only the links to folders stay (what they lead to would have
// been entered). Followed when asked, they are plain rows and entered once, as folders are.
TEST(CollectionExpansion, LinksInsideFoldersAreRowsNotFollowed) {
    Tree tree;
    tree.Folder("A/sub");
    tree.File("A/a.jpg");
    tree.Folder("out");
    tree.File("out/o.jpg");
    tree.Link("A/to-file.jpg", "../out/o.jpg");
    tree.Link("A/to-folder", tree.Path("out"));
    tree.Link("A/dangling.jpg", "gone.jpg");
    tree.Link("named", "out");
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    ASSERT_TRUE(collection.AddPath(tree.Path("named")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection),
              (QStringList{"A", "A/a.jpg", "A/dangling.jpg", "A/sub", "A/to-file.jpg",
                           "A/to-folder", "named", "named/o.jpg"}));
    const std::map<QString, QString> links = {{"A/dangling.jpg", "gone.jpg"},
                                              {"A/to-file.jpg", "../out/o.jpg"},
                                              {"A/to-folder", tree.Path("out")}};
    for (const auto& record : *collection.GetDisplayList()) {
        const QString row = QDir(tree.Root()).relativeFilePath(record->GetPath());
        const auto link = links.find(row);
        EXPECT_EQ(record->IsLinkNotFollowed(), link != links.end()) << row.toStdString();
        if (link == links.end())
            continue;
        EXPECT_FALSE(record->IsFolder()) << row.toStdString();
        EXPECT_TRUE(record->IsLeftAlone()) << row.toStdString();
        EXPECT_EQ(record->LinkTarget(), link->second);
        EXPECT_EQ(record->GetMessage(), QStringLiteral("Link not followed: ") + link->second);
        // Its dates are not read through it.
        EXPECT_TRUE(IsUnsetDate(record->GetModifiedDate())) << row.toStdString();
    }

    collection.Rebuild(false, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection), (QStringList{"A", "A/sub", "A/to-folder", "named"}));

    collection.SetFollowLinks(true);
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection),
              (QStringList{"A", "A/a.jpg", "A/dangling.jpg", "A/sub", "A/to-file.jpg",
                           "A/to-folder", "A/to-folder/o.jpg", "named"}));
    for (const auto& record : *collection.GetDisplayList())
        EXPECT_FALSE(record->IsLinkNotFollowed()) << record->GetPath().toStdString();
}

// Tessel's own state folder (its journals, the new versions of photos being written) is never
// listed nor entered: not in a walk of the home that holds it, not through a link followed
// to it, not as an item of its own (which is still a row).
TEST(CollectionExpansion, TheStateFolderIsNeverWalked) {
    Tree tree;
    ScopedStateHome state(tree.Path("home/.local/state"));
    tree.Folder("home/.local/state/tessel/journal");
    tree.Folder("home/.local/state/tessel/work/s-1/w1");
    tree.File("home/.local/state/tessel/journal/run.jsonl");
    tree.File("home/.local/state/tessel/work/s-1/w1/p.jpg");
    tree.File("home/.local/state/other.txt");
    tree.File("home/p.jpg");
    tree.Link("home/state-link", tree.Path("home/.local/state/tessel"));
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow);
        CFileCollection collection;
        collection.SetFollowLinks(follow);
        ASSERT_TRUE(collection.AddPath(tree.Path("home")));
        ASSERT_TRUE(collection.AddPath(tree.Path("home/.local/state/tessel/work")));
        collection.Rebuild(true, true, true, nullptr);
        QStringList expected = {"home", "home/.local", "home/.local/state",
                                "home/.local/state/other.txt", "home/p.jpg"};
        if (!follow)
            expected << "home/state-link";
        expected << "home/.local/state/tessel/work";
        EXPECT_EQ(tree.Rows(collection).join(u'\n').toStdString(),
                  expected.join(u'\n').toStdString());
    }
}

// Folders that link to each other twice over: L0 holds x and y, both links to L1, which
// holds x and y linking to L2, and so on; the last holds the photo. Walked through every path
// this would be 2^levels copies of the photo; each folder is entered once, through x.
TEST(CollectionExpansion, EachFolderIsEnteredOnceHoweverManyPathsLeadToIt) {
    constexpr int Levels = 19;
    Tree tree;
    for (int level = 0; level <= Levels; ++level)
        tree.Folder(QStringLiteral("L%1").arg(level));
    tree.File(QStringLiteral("L%1/p.jpg").arg(Levels));
    for (int level = 0; level < Levels; ++level) {
        for (const char* name : {"x", "y"})
            tree.Link(QStringLiteral("L%1/%2").arg(level).arg(QLatin1String(name)),
                      tree.Path(QStringLiteral("L%1").arg(level + 1)));
    }
    CFileCollection collection;
    collection.SetFollowLinks(true);
    ASSERT_TRUE(collection.AddPath(tree.Path("L0")));
    collection.Rebuild(true, true, true, nullptr);
    const QStringList rows = tree.Rows(collection);
    // L0, then per level its x (entered) and y (a row, not entered), then the photo once.
    ASSERT_EQ(rows.size(), 1 + 2 * Levels + 1);
    QString deepest = QStringLiteral("L0");
    for (int level = 0; level < Levels; ++level)
        deepest += QStringLiteral("/x");
    EXPECT_EQ(rows.filter(QStringLiteral("p.jpg")),
              QStringList{deepest + QStringLiteral("/p.jpg")});

    // The real folders added as items of their own are rows, but not walked again.
    ASSERT_TRUE(collection.AddPath(tree.Path("L1")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(tree.Rows(collection).size(), rows.size() + 1);
    EXPECT_EQ(tree.Rows(collection).filter(QStringLiteral("p.jpg")).size(), 1);
}

// Paths as file managers hand them over, with "//", "." and "..", become the plain path
// before they are items; a name whose bytes are not UTF-8 stays as it is.
TEST(CollectionItems, HandedOverPathsAreCleanedByTheirText) {
    Tree tree;
    tree.Folder("A/Sub");
    tree.File("A/a.jpg");
    const QByteArray odd = QFile::encodeName(tree.Path("A/Sub/")) + "odd\xff\xfe.jpg";
    const int fd = open(odd.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    const QString root = tree.Root();
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(root + QStringLiteral("//A/./Sub/../a.jpg")));
    EXPECT_FALSE(collection.AddPath(root + QStringLiteral("/A/a.jpg"))) << "the same item";
    ASSERT_TRUE(collection.AddPath(root + QStringLiteral("/A/Sub/../Sub//") +
                                   platform::PathFromNative(QByteArray("odd\xff\xfe.jpg"))));
    ASSERT_TRUE(collection.AddPath(root + QStringLiteral("/A/Sub/")));
    collection.Rebuild(true, true, true, nullptr);
    EXPECT_EQ(
        tree.Rows(collection),
        (QStringList{"A/Sub", "A/Sub/" + platform::PathFromNative("odd\xff\xfe.jpg"), "A/a.jpg"}));
    EXPECT_NE(collection.Find(platform::PathFromNative(odd)), nullptr);
    EXPECT_TRUE(collection.Find(tree.Path("A/Sub"))->IsFolder());
}

struct CleanCase {
    const char* given;
    const char* cleaned;
};

class CleanPathTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, GivesThePathItsTextMeans) {
    EXPECT_EQ(platform::CleanPath(QString::fromUtf8(GetParam().given)),
              QString::fromUtf8(GetParam().cleaned));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CleanPathTest,
    ::testing::Values(CleanCase{"/a/b.jpg", "/a/b.jpg"}, CleanCase{"//a///b.jpg", "/a/b.jpg"},
                      CleanCase{"/a/./b/../c/", "/a/c"}, CleanCase{"/..", "/"},
                      CleanCase{"/a/../../b", "/b"}, CleanCase{"/", "/"}, CleanCase{"//", "/"},
                      CleanCase{"a/../..", ".."}, CleanCase{"../a/./b/..", "../a"},
                      CleanCase{"a/..", "."}, CleanCase{"./", "."}, CleanCase{"", ""},
                      CleanCase{"/a/...", "/a/..."}, CleanCase{"/a/..b/.c", "/a/..b/.c"},
                      CleanCase{"/a\\..\\b", "/a\\..\\b"}));

TEST(CollectionExpansion, MissingPathIsAFileAndUnreadableFolderGivesNothing) {
    Tree tree;
    tree.Folder("locked");
    tree.File("locked/hidden.jpg");
    tree.File(".dot.jpg");
    const QString missing = tree.Path("gone.jpg");
    const QString locked = tree.Path("locked");
    const QString dot = tree.Path(".dot.jpg");
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0333), 0);
    ASSERT_EQ(chmod(QFile::encodeName(tree.Root()).constData(), 0777), 0);
    // Root reads any folder: the listing is tried without its powers.
    const int rc = testsupport::RunAsNobody([&] {
        CFileCollection collection;
        collection.AddPath(missing);
        collection.AddPath(locked);
        collection.AddPath(dot);
        collection.Rebuild(true, true, true, nullptr);
        const auto* list = collection.GetDisplayList();
        if (!list || list->size() != 3)
            return 1;
        if ((*list)[0]->GetPath() != dot || (*list)[1]->GetPath() != missing ||
            (*list)[2]->GetPath() != locked)
            return 2;
        return collection.Find(missing)->IsFolder() || !collection.Find(locked)->IsFolder() ? 3 : 0;
    });
    EXPECT_EQ(rc, 0);
}

// The user-interface side of a load, scripted: the loader is held at chosen steps, Cancel
// is pressed once the loader is held there, and each question releases the hold, waits
// until the loader is paused before its next step and then gives its answer.
class ScriptedLoad : public IOwnerUi, public ILoaderObserver {
public:
    ScriptedLoad(CFileCollection& collection, std::vector<int> holdSteps, std::vector<bool> answers)
        : m_collection(collection), m_holdSteps(std::move(holdSteps)),
          m_answers(std::move(answers)) {
        collection.SetLoaderObserver(this);
    }
    ~ScriptedLoad() override { m_collection.SetLoaderObserver(nullptr); }

    struct Question {
        QString caption;
        QString text;
        QuestionIcon icon;
        int pausedBefore;
        int itemsWhilePaused;
    };
    std::vector<ProgressSpec> shown;
    std::vector<Question> questions;

    std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec& shape) override {
        shown.push_back(shape);
        return std::make_unique<Window>(*this);
    }

    bool AskYesNo(const QString& caption, const QString& text, QuestionIcon icon) override {
        const size_t index = questions.size();
        std::unique_lock lock(m_mutex);
        m_released = static_cast<int>(index) + 1;
        m_changed.notify_all();
        const int next = m_holdSteps.at(index) + 1;
        const bool paused = m_changed.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return m_pausedBefore == next; });
        lock.unlock();
        EXPECT_TRUE(paused) << "the loader did not pause before step " << next;
        questions.push_back({caption, text, icon, next, m_collection.GetItemCount()});
        return m_answers.at(index);
    }

    void BeforeStep(int step) override {
        std::unique_lock lock(m_mutex);
        for (size_t i = 0; i < m_holdSteps.size(); ++i) {
            if (m_holdSteps[i] != step)
                continue;
            m_heldAt = static_cast<int>(i);
            m_changed.notify_all();
            const bool released = m_changed.wait_for(
                lock, std::chrono::seconds(60), [&] { return m_released > static_cast<int>(i); });
            EXPECT_TRUE(released) << "no question released step " << step;
        }
    }

    void WhilePaused(int step) override {
        std::lock_guard lock(m_mutex);
        m_pausedBefore = step;
        m_changed.notify_all();
    }

private:
    class Window : public IProgressWindow {
    public:
        explicit Window(ScriptedLoad& owner) : m_owner(owner) {}
        void SetPosition(int) override {}
        void PumpEvents() override {}
        bool ConsumeCancel() override {
            std::lock_guard lock(m_owner.m_mutex);
            // One press for each hold the loader has reached and no question answered yet.
            if (m_owner.m_heldAt >= m_owner.m_pressed) {
                ++m_owner.m_pressed;
                return true;
            }
            return false;
        }

    private:
        ScriptedLoad& m_owner;
    };

    CFileCollection& m_collection;
    const std::vector<int> m_holdSteps;
    const std::vector<bool> m_answers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_heldAt = -1;
    int m_pressed = 0;
    int m_released = 0;
    int m_pausedBefore = -1;
};

QStringList MissingPaths(const Tree& tree, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << tree.Path(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    return paths;
}

TEST(CollectionLoader, CancelAnsweredNoRunsOnAndYesStopsAfterTheCurrentStep) {
    Tree tree;
    const QStringList paths = MissingPaths(tree, 20);
    CFileCollection collection;
    ScriptedLoad ui(collection, {0, 10}, {false, true});
    collection.LoadPaths(paths, &ui);

    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].caption, "Please wait...");
    EXPECT_EQ(ui.shown[0].text, "Loading files");
    EXPECT_TRUE(ui.shown[0].marquee);
    ASSERT_EQ(ui.questions.size(), 2u);
    for (const auto& q : ui.questions) {
        EXPECT_EQ(q.caption, QString());
        EXPECT_EQ(q.text, "Are you sure you want to cancel loading of the files?");
        EXPECT_EQ(q.icon, QuestionIcon::Question);
    }
    // While a question is open the loader waits: nothing is added.
    EXPECT_EQ(ui.questions[0].itemsWhilePaused, 1);
    EXPECT_EQ(ui.questions[1].itemsWhilePaused, 11);
    // No ran on; Yes stopped after step 10: the eleven paths added stay.
    EXPECT_EQ(collection.GetItemCount(), 11);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(collection.Find(paths[i]) != nullptr, i <= 10) << i;

    // The next load runs normally.
    collection.SetLoaderObserver(nullptr);
    collection.LoadPaths(paths, nullptr);
    EXPECT_EQ(collection.GetItemCount(), 20);
}

TEST(CollectionLoader, CancelledRebuildKeepsThePreviousDisplayList) {
    Tree tree;
    MakeSampleTree(tree);
    CFileCollection collection;
    ASSERT_TRUE(collection.AddPath(tree.Path("A")));
    collection.Rebuild(true, false, false, nullptr);
    const auto* before = collection.GetDisplayList();
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(before->empty());

    ScriptedLoad ui(collection, {0}, {true});
    collection.Rebuild(true, true, true, &ui);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(collection.GetDisplayList(), before);
    EXPECT_TRUE(collection.GetDisplayList()->empty());
}

// Records that no progress window was asked for.
class CountingOwner : public IOwnerUi {
public:
    int progressShown = 0;
    std::unique_ptr<IProgressWindow> ShowProgress(const ProgressSpec&) override {
        ++progressShown;
        return nullptr;
    }
    bool AskYesNo(const QString&, const QString&, QuestionIcon) override { return false; }
};

TEST(CollectionLoader, ShortLoadsShowNoProgressAndDropsKeepLongPaths) {
    Tree tree;
    MakeSampleTree(tree);
    const QString longName = QString(300, QLatin1Char('n'));
    CountingOwner ui;
    CFileCollection collection;
    collection.LoadPaths({tree.Path("A"), tree.Path("Z.jpg"), tree.Path("A")}, &ui);
    EXPECT_EQ(collection.GetItemCount(), 2);
    collection.LoadDrop(DropList({tree.Path("b.jpg"), tree.Path(longName)}), &ui);
    EXPECT_EQ(collection.GetItemCount(), 4);
    EXPECT_NE(collection.Find(tree.Path(longName)), nullptr);
    collection.Rebuild(true, true, true, &ui);
    EXPECT_EQ(collection.GetDisplayList()->size(), 10u);
    EXPECT_EQ(ui.progressShown, 0);
}

TEST(CollectionLoader, LoadEndsWhenNoThreadCanStart) {
    Tree tree;
    const QStringList paths = MissingPaths(tree, 3);
    const int rc = testsupport::RunAsNobody([&] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NPROC, &limit) != 0)
            return 10;
        const rlimit none{0, limit.rlim_max};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            return 11;
        CFileCollection collection;
        CountingOwner ui;
        collection.LoadPaths(paths, &ui);
        collection.LoadDrop(DropList(paths), &ui);
        if (collection.GetItemCount() != 0)
            return 12; // a thread started after all: the test proves nothing here
        if (setrlimit(RLIMIT_NPROC, &limit) != 0)
            return 13;
        collection.LoadPaths(paths, &ui);
        return collection.GetItemCount() == 3 && ui.progressShown == 0 ? 0 : 14;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
