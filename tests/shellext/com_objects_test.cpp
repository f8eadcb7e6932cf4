// libTslExt.so loaded with dlopen, as a file manager loads it: its class factory and its
// extension object, their interfaces, reference counts, menu, help text and drop answers.

#include <gtest/gtest.h>

#include <QDir>

#include "extension.h"

namespace shellexttest {
namespace {

// A class id the library does not serve, for the refusal test.
constexpr com::CLSID OtherClass{
    0x445C8DA0, 0xE352, 0x41CF, {0x9F, 0xC6, 0xD9, 0xA0, 0xEF, 0xF6, 0xE4, 0xD3}};
// A non-null value that is never dereferenced. Output pointers start with it, so a null afterwards
// proves that the callee cleared the pointer and did not merely leave it alone.
void* const Poison = reinterpret_cast<void*>(0x1);

// Gives each test a freshly loaded library. The order of the members matters: the temporary folder
// exists before TMP points to it, and the library is copied before it is loaded. Destruction runs
// the other way, so the library is let go before its folder disappears and TMP is restored before
// its folder is removed. Objects held by a test body are released earlier still, which allows the
// unload.
class ExtensionObjects : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so the tests can call the entry points without
    // checking them. The second check sets the baseline of no living objects that later
    // CanUnloadNow calls are compared with.
    void SetUp() override {
        ASSERT_TRUE(m_ext.Loaded()) << m_ext.Error();
        ASSERT_EQ(m_ext.CanUnloadNow(), com::S_OK);
    }

    // Nothing of the extension may run the host: list files would land here.
    testsupport::TempDir m_tmp;
    ScopedEnv m_tmpVar{"TMP", QFile::encodeName(m_tmp.Path())};
    ExtensionFolder m_folder;
    LoadedExtension m_ext{m_folder.LibraryPath()};
};

TEST_F(ExtensionObjects, AnotherClassIsNotAvailableAndGivesNull) {
    void* object = Poison;
    EXPECT_EQ(m_ext.GetClassObject(OtherClass, com::IID_IClassFactory, &object),
              com::CLASS_E_CLASSNOTAVAILABLE);
    // A failed request has to clear the caller's pointer, or the caller might release garbage.
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_OK);
}

struct InterfaceCase {
    const char* name;
    com::IID iid;
    bool served;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const InterfaceCase& c, std::ostream* os) {
    *os << c.name;
}

const InterfaceCase FactoryInterfaceCases[] = {
    {"IUnknown", com::IID_IUnknown, true},
    {"IClassFactory", com::IID_IClassFactory, true},
    {"IContextMenu", com::IID_IContextMenu, false},
    {"IShellExtInit", com::IID_IShellExtInit, false},
    {"IDataObject", com::IID_IDataObject, false},
};

// Joins the shared fixture with a parameter; WithParamInterface is used because the fixture
// already derives from Test.
class FactoryInterfaces : public ExtensionObjects,
                          public ::testing::WithParamInterface<InterfaceCase> {};

// Asks twice for the same interface: first directly from the entry point, then from a factory that
// already exists. Both ways must agree on what is served.
TEST_P(FactoryInterfaces, QueryInterfaceServesOnlyTheFactoryInterfaces) {
    const InterfaceCase& c = GetParam();
    // Straight from DllGetClassObject: an unserved interface leaves nothing alive behind.
    void* direct = Poison;
    const com::HRESULT hr = m_ext.GetClassObject(tslext::CLSID_TslExt, c.iid, &direct);
    if (c.served) {
        ASSERT_EQ(hr, com::S_OK);
        ASSERT_NE(direct, nullptr);
        // The factory alone is enough to keep the module loaded until the Release below.
        EXPECT_EQ(m_ext.CanUnloadNow(), com::S_FALSE);
        static_cast<com::IUnknown*>(direct)->Release();
    } else {
        EXPECT_EQ(hr, com::E_NOINTERFACE);
        EXPECT_EQ(direct, nullptr);
    }
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_OK);

    com::ComPtr<com::IClassFactory> factory;
    ASSERT_EQ(m_ext.GetClassObject(tslext::CLSID_TslExt, com::IID_IClassFactory, factory.PutVoid()),
              com::S_OK);
    void* object = Poison;
    const com::HRESULT qi = factory->QueryInterface(c.iid, &object);
    if (c.served) {
        EXPECT_EQ(qi, com::S_OK);
        // The served interfaces share one pointer, so the answer must equal the pointer the
        // factory is already held by.
        EXPECT_EQ(object, static_cast<void*>(factory.Get()));
        EXPECT_EQ(factory->Release(), 1u); // the reference QueryInterface added
    } else {
        EXPECT_EQ(qi, com::E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FactoryInterfaces, ::testing::ValuesIn(FactoryInterfaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names the interface pointer a query must return. None stands for an interface the object
// refuses.
enum class Face { Init, Menu, Persist, Drop, None };

struct ObjectInterfaceCase {
    const char* name;
    com::IID iid;
    Face face;
};

void PrintTo(const ObjectInterfaceCase& c, std::ostream* os) {
    *os << c.name;
}

// IUnknown maps to the Init face because COM identity requires one and the same IUnknown pointer
// from whichever interface is asked. IPersist is refused although IPersistFile is served.
const ObjectInterfaceCase ObjectInterfaceCases[] = {
    {"IUnknown", com::IID_IUnknown, Face::Init},
    {"IShellExtInit", com::IID_IShellExtInit, Face::Init},
    {"IContextMenu", com::IID_IContextMenu, Face::Menu},
    {"IPersistFile", com::IID_IPersistFile, Face::Persist},
    {"IDropTarget", com::IID_IDropTarget, Face::Drop},
    {"IPersist", com::IID_IPersist, Face::None},
    {"IClassFactory", com::IID_IClassFactory, Face::None},
    {"IDataObject", com::IID_IDataObject, Face::None},
};

class ObjectInterfaces : public ExtensionObjects,
                         public ::testing::WithParamInterface<ObjectInterfaceCase> {};

TEST_P(ObjectInterfaces, QueryInterfaceGivesTheRightFaceFromEveryFace) {
    const ObjectInterfaceCase& c = GetParam();
    // Created for the interface under test: an unserved one fails and leaves nothing alive.
    {
        // Held as IUnknown whatever was asked for, since only success or null matters here. The
        // block ends before the unload check so that the object is gone by then.
        com::ComPtr<com::IUnknown> created = m_ext.Create<com::IUnknown>(c.iid);
        EXPECT_EQ(static_cast<bool>(created), c.face != Face::None);
    }
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_OK);

    com::ComPtr<com::IShellExtInit> init = m_ext.Create<com::IShellExtInit>(com::IID_IShellExtInit);
    ASSERT_TRUE(init);
    com::ComPtr<com::IContextMenu> menu;
    com::ComPtr<com::IPersistFile> persist;
    com::ComPtr<com::IDropTarget> drop;
    ASSERT_EQ(init.As(com::IID_IContextMenu, menu), com::S_OK);
    ASSERT_EQ(init.As(com::IID_IPersistFile, persist), com::S_OK);
    ASSERT_EQ(init.As(com::IID_IDropTarget, drop), com::S_OK);
    // Stays null for Face::None, which is also what a refused query must store, so one comparison
    // below covers both outcomes.
    const void* expected = nullptr;
    switch (c.face) {
    case Face::Init:
        expected = init.Get();
        break;
    case Face::Menu:
        expected = menu.Get();
        break;
    case Face::Persist:
        expected = persist.Get();
        break;
    case Face::Drop:
        expected = drop.Get();
        break;
    case Face::None:
        break;
    }
    // Queries must work from each face to every other one, so the case is repeated from all four
    // starting pointers and must give the same result each time.
    for (com::IUnknown* from :
         std::initializer_list<com::IUnknown*>{init.Get(), menu.Get(), persist.Get(), drop.Get()}) {
        void* object = Poison;
        const com::HRESULT hr = from->QueryInterface(c.iid, &object);
        EXPECT_EQ(hr, c.face == Face::None ? com::E_NOINTERFACE : com::S_OK);
        EXPECT_EQ(object, expected);
        // A successful query added a reference. Without this release the object would outlive the
        // four smart pointers and the library could not be unloaded.
        if (object)
            static_cast<com::IUnknown*>(object)->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectInterfaces, ::testing::ValuesIn(ObjectInterfaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtensionObjects, AggregationIsRefused) {
    com::ComPtr<com::IClassFactory> factory;
    ASSERT_EQ(m_ext.GetClassObject(tslext::CLSID_TslExt, com::IID_IClassFactory, factory.PutVoid()),
              com::S_OK);
    // Any non-null outer object will do for the refusal; the data object merely serves as a
    // convenient IUnknown.
    com::ComPtr<TestDataObject> outer = TestDataObject::Create({});
    void* object = Poison;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), com::IID_IUnknown, &object),
              com::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The lock calls are paired so that no server lock is left behind.
    EXPECT_EQ(factory->LockServer(true), com::S_OK);
    EXPECT_EQ(factory->LockServer(false), com::S_OK);
}

// Follows the module's count through factory, object and selection. Either a factory or an
// extension object keeps the answer at S_FALSE, and the selection is checked through the reference
// count of the test's own data object.
TEST_F(ExtensionObjects, CanUnloadOnlyWhenTheLastObjectIsReleased) {
    com::ComPtr<com::IClassFactory> factory;
    ASSERT_EQ(m_ext.GetClassObject(tslext::CLSID_TslExt, com::IID_IClassFactory, factory.PutVoid()),
              com::S_OK);
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_FALSE);
    com::ComPtr<com::IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IUnknown, object.PutVoid()), com::S_OK);
    // The extension object must not depend on its factory, so the factory goes first and the
    // object is used afterwards.
    factory.Reset();
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_FALSE); // the extension object still lives

    // The object holds the selection it was given until its last release.
    com::ComPtr<TestDataObject> data = TestDataObject::Create({u"/a"});
    com::ComPtr<com::IShellExtInit> init;
    ASSERT_EQ(object.As(com::IID_IShellExtInit, init), com::S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), com::S_OK);
    // One reference is the test's smart pointer, the other is held by the extension object.
    EXPECT_EQ(data->References(), 2u);
    // A new selection replaces the old one, which is let go.
    com::ComPtr<TestDataObject> next = TestDataObject::Create({u"/b"});
    ASSERT_EQ(init->Initialize(nullptr, next.Get(), nullptr), com::S_OK);
    EXPECT_EQ(data->References(), 1u);
    EXPECT_EQ(next->References(), 2u);

    // The two smart pointers object and init account for two references, so the extra one makes
    // three, whichever face is used to count.
    EXPECT_EQ(init->AddRef(), 3u);
    EXPECT_EQ(init->Release(), 2u);
    init.Reset();
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_FALSE);
    // This last release destroys the object, which in turn gives up its reference to the second
    // selection.
    object.Reset();
    EXPECT_EQ(next->References(), 1u);
    EXPECT_EQ(m_ext.CanUnloadNow(), com::S_OK);
}

// One set of flags and whether the menu item must appear for it.
struct MenuCase {
    const char* name;
    com::UINT flags;
    bool adds;
};

void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases pin the precedence of the flags. Explore outweighs default-only and no-verbs,
// verbs-only refuses even together with explore, and the higher bits 0x100 and 0x20 change neither
// outcome.
const MenuCase MenuCases[] = {
    {"Normal", com::CMF_NORMAL, true},
    {"Explore", com::CMF_EXPLORE, true},
    {"ExploreDefaultOnly", com::CMF_EXPLORE | com::CMF_DEFAULTONLY, true},
    {"ExploreNoVerbs", com::CMF_EXPLORE | com::CMF_NOVERBS, true},
    {"HighBitsOnly", 0x100 | 0x20, true},
    {"VerbsOnly", com::CMF_VERBSONLY, false},
    {"ExploreVerbsOnly", com::CMF_EXPLORE | com::CMF_VERBSONLY, false},
    {"DefaultOnly", com::CMF_DEFAULTONLY, false},
    {"NoVerbs", com::CMF_NOVERBS, false},
    {"VerbsOnlyWithHighBits", 0x100 | com::CMF_VERBSONLY, false},
};

class ContextMenu : public ExtensionObjects, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ContextMenu, AddsSeparatorItemSeparatorOnlyForItsFlags) {
    const MenuCase& c = GetParam();
    com::ComPtr<com::IContextMenu> menu = m_ext.Create<com::IContextMenu>(com::IID_IContextMenu);
    ASSERT_TRUE(menu);
    com::Menu shellMenu;
    const com::MenuItem before{com::MenuItemKind::String, 7, u"Open"};
    const com::MenuItem after{com::MenuItemKind::String, 8, u"Delete"};
    // Two items are in place beforehand, so the test also sees whether the insertion respects the
    // requested position and leaves the neighbours intact.
    shellMenu.InsertByPosition(0, before);
    shellMenu.InsertByPosition(1, after);
    constexpr com::UINT FirstId = 40;

    // Insertion at position 1 puts the three new entries at 1, 2 and 3 and moves "Delete" from 1
    // to 4. The item takes the first id offered, 40.
    const com::HRESULT hr = menu->QueryContextMenu(&shellMenu, 1, FirstId, 80, c.flags);

    if (c.adds) {
        // The result is the number of command ids used, not of entries added: the two separators
        // carry id 0 and do not count.
        EXPECT_EQ(hr, 1);
        const std::vector<com::MenuItem> expected{
            before,
            {com::MenuItemKind::Separator, 0, {}},
            {com::MenuItemKind::String, FirstId, u"Tessel..."},
            {com::MenuItemKind::Separator, 0, {}},
            after};
        EXPECT_EQ(shellMenu.Items(), expected);
    } else {
        EXPECT_EQ(hr, 0);
        EXPECT_EQ(shellMenu.Items(), (std::vector<com::MenuItem>{before, after}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ContextMenu, ::testing::ValuesIn(MenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtensionObjects, InvokeCommandAcceptsOnlyNumberZero) {
    com::ComPtr<com::IShellExtInit> init = m_ext.Create<com::IShellExtInit>(com::IID_IShellExtInit);
    com::ComPtr<TestDataObject> data = TestDataObject::Create({u"/photos/a.jpg"});
    // A usable selection is in place, so each refusal below is due to the verb and not to a lack
    // of files.
    ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), com::S_OK);
    com::ComPtr<com::IContextMenu> menu;
    ASSERT_EQ(init.As(com::IID_IContextMenu, menu), com::S_OK);

    // Names are refused, even the item's own text, and so is the number 0x10000: its low 16 bits
    // are zero, but the whole number is compared. The help text request treats the same number as
    // command zero.
    for (const std::variant<com::UINT, std::string>& verb :
         std::initializer_list<std::variant<com::UINT, std::string>>{
             std::string("Tessel..."), std::string("open"), std::string(""), com::UINT{1},
             com::UINT{0x10000}}) {
        com::CMINVOKECOMMANDINFO info;
        info.lpVerb = verb;
        EXPECT_EQ(menu->InvokeCommand(&info), com::E_INVALIDARG) << verb.index();
    }
    EXPECT_EQ(menu->InvokeCommand(nullptr), com::E_INVALIDARG);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty()) << "a refused command wrote a list file";
    EXPECT_TRUE(m_folder.Records().empty());
}

// Covers three ways of having no files: no Initialize at all, an empty list, and a data object
// that cannot deliver its list. Initialize accepts the last two, so the difference does not show
// until the command runs, which then succeeds without effect.
TEST_F(ExtensionObjects, InvokeCommandWithoutSelectionSucceedsAndStartsNothing) {
    com::ComPtr<com::IContextMenu> menu = m_ext.Create<com::IContextMenu>(com::IID_IContextMenu);
    com::CMINVOKECOMMANDINFO info;
    EXPECT_EQ(menu->InvokeCommand(&info), com::S_OK); // never initialised
    com::ComPtr<com::IShellExtInit> init;
    ASSERT_EQ(menu.As(com::IID_IShellExtInit, init), com::S_OK);
    for (const com::ComPtr<TestDataObject>& data :
         {TestDataObject::Create({}), TestDataObject::Create({u"/a"}, /*failGetData=*/true)}) {
        ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), com::S_OK);
        EXPECT_EQ(menu->InvokeCommand(&info), com::S_OK);
    }
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

// Fills the buffer beforehand. It does not occur in the help text and is not the terminator, so an
// overwritten position shows.
constexpr char16_t Sentinel = u'#';
// The text has 35 UTF-16 units, so a buffer of 36 is the smallest that takes it whole with its
// terminator.
constexpr std::u16string_view Help = u"Changes the date to a list of files";

struct HelpCase {
    const char* name;
    std::uintptr_t command;
    com::UINT type;
    // Counted in UTF-16 units and including the terminator.
    com::UINT length;
    // Whether the request is one that gets the help text. It is true for length zero too, where
    // there is still no room for anything.
    bool writes;
};

void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

// The lengths sit around the edges: 1 leaves room for the terminator only, 6 gives "Chang" and a
// terminator, and 35 loses the last letter. Command 0x10000 counts as command zero, and requests
// of another type or for another command leave the buffer alone.
const HelpCase HelpCases[] = {
    {"LengthZero", 0, com::GCS_HELPTEXTW, 0, true},
    {"LengthOne", 0, com::GCS_HELPTEXTW, 1, true},
    {"LengthSix", 0, com::GCS_HELPTEXTW, 6, true},
    {"OneShort", 0, com::GCS_HELPTEXTW, static_cast<com::UINT>(Help.size()), true},
    {"Exact", 0, com::GCS_HELPTEXTW, static_cast<com::UINT>(Help.size() + 1), true},
    {"Roomy", 0, com::GCS_HELPTEXTW, 64, true},
    {"HighBitsOfCommand", 0x10000, com::GCS_HELPTEXTW, 64, true},
    {"OtherCommand", 1, com::GCS_HELPTEXTW, 64, false},
    {"VerbW", 0, com::GCS_VERBW, 64, false},
    {"HelpTextA", 0, com::GCS_HELPTEXTA, 64, false},
    {"ValidateW", 0, com::GCS_VALIDATEW, 64, false},
};

class HelpText : public ExtensionObjects, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpText, NeverWritesPastTheBufferLength) {
    const HelpCase& c = GetParam();
    com::ComPtr<com::IContextMenu> menu = m_ext.Create<com::IContextMenu>(com::IID_IContextMenu);
    // Longer than the largest length passed, 64, so writing past the limit lands in sentinels that
    // the final comparison covers.
    std::u16string buffer(80, Sentinel);

    // The result is S_OK even where nothing is written, so the buffer is the only evidence.
    EXPECT_EQ(menu->GetCommandString(c.command, c.type, nullptr, buffer.data(), c.length),
              com::S_OK);

    std::u16string expected(80, Sentinel);
    // The zero check comes first because length - 1 is unsigned and would wrap to a huge number.
    if (c.writes && c.length > 0) {
        const std::size_t n = std::min<std::size_t>(Help.size(), c.length - 1);
        // Replaces n units by n units, so the expected string keeps its 80 units and stays
        // comparable with the buffer.
        expected.replace(0, n, Help.substr(0, n));
        expected[n] = u'\0';
    }
    EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HelpText, ::testing::ValuesIn(HelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Load is the one call that does any work; the remaining ones fail, apart from IsDirty, whose
// S_FALSE means unchanged.
TEST_F(ExtensionObjects, PersistFileDoesOnlyLoad) {
    com::ComPtr<com::IPersistFile> persist = m_ext.Create<com::IPersistFile>(com::IID_IPersistFile);
    ASSERT_TRUE(persist);
    com::CLSID id;
    char16_t* name = nullptr;
    EXPECT_EQ(persist->GetClassID(&id), com::E_FAIL);
    EXPECT_EQ(persist->IsDirty(), com::S_FALSE);
    EXPECT_EQ(persist->Load(u"/photos/target.jpg", 0), com::S_OK);
    EXPECT_EQ(persist->Save(u"/photos/target.jpg", true), com::E_FAIL);
    EXPECT_EQ(persist->SaveCompleted(u"/photos/target.jpg"), com::E_FAIL);
    EXPECT_EQ(persist->GetCurFile(&name), com::E_FAIL);
    // The failed call must not hand out a string, as the caller would then have to free it.
    EXPECT_EQ(name, nullptr);
}

// A drag described by its data object: absent, unable to deliver a file list, or carrying the
// given paths. The last field is the effect DragEnter must answer with.
struct DragCase {
    const char* name;
    bool hasObject;
    std::vector<std::u16string> paths;
    bool failGetData;
    com::DWORD enterEffect;
};

void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

// The first three cases carry no usable files, and DropWithoutFiles takes exactly these by
// position. A new case without files belongs among them, with the count there adjusted; one with
// files belongs after them.
const DragCase DragCases[] = {
    {"NoDataObject", false, {}, false, com::DROPEFFECT_NONE},
    {"NoFileList", true, {u"/a.jpg"}, true, com::DROPEFFECT_NONE},
    {"EmptyList", true, {}, false, com::DROPEFFECT_NONE},
    {"OneFile", true, {u"/a.jpg"}, false, com::DROPEFFECT_COPY},
    {"TwoFiles", true, {u"/a.jpg", u"/b.jpg"}, false, com::DROPEFFECT_COPY},
};

class DragAndDrop : public ExtensionObjects, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragAndDrop, EnterOverAndLeaveAnswerForTheList) {
    const DragCase& c = GetParam();
    com::ComPtr<com::IDropTarget> target = m_ext.Create<com::IDropTarget>(com::IID_IDropTarget);
    com::ComPtr<TestDataObject> data;
    if (c.hasObject)
        data = TestDataObject::Create(c.paths, c.failGetData);
    com::DWORD effect = 0x7; // whatever the caller offered
    EXPECT_EQ(target->DragEnter(data.Get(), 0, {}, &effect), com::S_OK);
    EXPECT_EQ(effect, c.enterEffect);
    // Cleared so that the copy effect can only come from DragOver, which gives it even when
    // DragEnter has just answered with none.
    effect = 0;
    EXPECT_EQ(target->DragOver(0, {10, 20}, &effect), com::S_OK);
    EXPECT_EQ(effect, com::DROPEFFECT_COPY);
    EXPECT_EQ(target->DragLeave(), com::S_OK);
    if (data) {
        // One reference is the test's own, so entering and leaving must have kept none.
        EXPECT_EQ(data->References(), 1u) << "the extension kept the dragged data";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DragAndDrop, ::testing::ValuesIn(DragCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Drops with files are covered with the recording program in place of the host.
class DropWithoutFiles : public ExtensionObjects, public ::testing::WithParamInterface<DragCase> {};

// Drops straight away, without a DragEnter before it. Failure must leave the caller's effect at
// 0x5, start no program and write no list file.
TEST_P(DropWithoutFiles, FailsAndWritesNothing) {
    const DragCase& c = GetParam();
    com::ComPtr<com::IDropTarget> target = m_ext.Create<com::IDropTarget>(com::IID_IDropTarget);
    com::ComPtr<TestDataObject> data;
    if (c.hasObject)
        data = TestDataObject::Create(c.paths, c.failGetData);
    com::DWORD effect = 0x5;
    EXPECT_EQ(target->Drop(data.Get(), 0, {}, &effect), com::E_FAIL);
    EXPECT_EQ(effect, 0x5u);
    EXPECT_TRUE(QDir(m_tmp.Path()).isEmpty());
    EXPECT_TRUE(m_folder.Records().empty());
}

// Limits the table to its first three cases, those without files.
INSTANTIATE_TEST_SUITE_P(Table, DropWithoutFiles,
                         ::testing::ValuesIn(std::begin(DragCases), std::begin(DragCases) + 3),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace shellexttest
