/*
 * Puts an in-process COM-style extension behind two exports: DllGetClassObject hands out a class
 * factory, and the factory makes CShellExt objects. For the menu, Initialize keeps the selection,
 * QueryContextMenu adds the item and InvokeCommand passes the files to ListAndStart. For a drop,
 * Load keeps the target's path, which Drop later hands to ListAndStart together with the dropped
 * files. Factories and extension objects share one live count, and DllCanUnloadNow answers from
 * it.
 */
#include "shellext.h"

#include <algorithm>
#include <new>

#include "listandstart.h"
#include "tslext.h"

namespace com = platform::com;

namespace tslext {

namespace {

// Raised by the constructors and lowered by the destructors of both classes. While it is above
// zero DllCanUnloadNow answers S_FALSE, so the library isn't unloaded under an object whose code
// lives in it.
std::atomic<long> g_liveObjects{0};

constexpr UINT MenuFlagsLookedAt = 0xF;
constexpr UINT CommandNumber = 0; // our one command, "Tessel..."
constexpr UINT CommandsAdded = 1;
// Only the low 16 bits of a command are compared, so 0x10000 counts as command 0.
constexpr std::uintptr_t CommandIdMask = 0xFFFF;

// The selection or drop as a file list, or nullopt when the data object has none.
std::optional<com::STGMEDIUM> GetFileList(IDataObject* dataObject) {
    if (!dataObject)
        return std::nullopt;
    const com::FORMATETC format{com::CF_HDROP, nullptr, com::DVASPECT_CONTENT, -1,
                                com::TYMED_HGLOBAL};
    com::STGMEDIUM medium;
    if (com::Failed(dataObject->GetData(&format, &medium)))
        return std::nullopt;
    // GetData succeeded, so even a medium of the wrong kind is ours to release. A medium that is
    // returned has a non-null hGlobal, which callers use unchecked, and the caller must release
    // it.
    if (medium.tymed != com::TYMED_HGLOBAL || !medium.hGlobal) {
        com::ReleaseStgMedium(&medium);
        return std::nullopt;
    }
    return medium;
}

// Releases the medium at the end of a scope.
class MediumGuard {
public:
    explicit MediumGuard(com::STGMEDIUM& medium) : m_medium(medium) {}
    ~MediumGuard() { com::ReleaseStgMedium(&m_medium); }
    MediumGuard(const MediumGuard&) = delete;
    MediumGuard& operator=(const MediumGuard&) = delete;

private:
    // A reference, not a copy: the medium must be declared before its guard so that it outlives
    // it.
    com::STGMEDIUM& m_medium;
};

} // namespace

long LiveObjects() {
    return g_liveObjects.load();
}

// ---- CShellExtClassFactory --------------------------------------------------------------------

CShellExtClassFactory::CShellExtClassFactory() {
    ++g_liveObjects;
}
CShellExtClassFactory::~CShellExtClassFactory() {
    --g_liveObjects;
}

HRESULT CShellExtClassFactory::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return com::E_INVALIDARG;
    *object = nullptr;
    if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return com::S_OK;
    }
    return com::E_NOINTERFACE;
}

ULONG CShellExtClassFactory::AddRef() {
    return ++m_refs;
}

ULONG CShellExtClassFactory::Release() {
    // The count is kept in a local because the member is gone after delete this.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CShellExtClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return com::E_INVALIDARG;
    *object = nullptr;
    if (outer)
        return com::CLASS_E_NOAGGREGATION;
    // With nothrow a failed allocation comes back as E_OUTOFMEMORY instead of an exception
    // crossing the interface.
    CShellExt* ext = new (std::nothrow) CShellExt;
    if (!ext)
        return com::E_OUTOFMEMORY;
    // Hold a reference while asking, so an interface it lacks frees it instead of leaking it.
    ext->AddRef();
    const HRESULT hr = ext->QueryInterface(iid, object);
    ext->Release();
    return hr;
}

HRESULT CShellExtClassFactory::LockServer(bool) {
    return com::S_OK;
}

// ---- CShellExt ---------------------------------------------------------------------------------

CShellExt::CShellExt() {
    ++g_liveObjects;
}
CShellExt::~CShellExt() {
    --g_liveObjects;
}

HRESULT CShellExt::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return com::E_INVALIDARG;
    *object = nullptr;
    // Each interface is a separate base with its own address, so the pointer must be cast to the
    // one asked for before it becomes void*. IUnknown always goes through IShellExtInit, so
    // callers comparing identities get the same pointer each time.
    if (iid == com::IID_IShellExtInit || iid == com::IID_IUnknown)
        *object = static_cast<IShellExtInit*>(this);
    else if (iid == com::IID_IContextMenu)
        *object = static_cast<IContextMenu*>(this);
    else if (iid == com::IID_IPersistFile)
        *object = static_cast<IPersistFile*>(this);
    else if (iid == com::IID_IDropTarget)
        *object = static_cast<IDropTarget*>(this);
    else
        return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

ULONG CShellExt::AddRef() {
    return ++m_refs;
}

ULONG CShellExt::Release() {
    const ULONG left = --m_refs;
    if (left == 0)
        delete this; // releases the held data object
    return left;
}

HRESULT CShellExt::Initialize(PCIDLIST_ABSOLUTE, IDataObject* dataObject, HKEY) {
    if (dataObject)
        dataObject->AddRef();
    // Attach takes over the reference added above. Adding it first also keeps the object alive
    // when the one already held is passed in again. Null clears the selection, and InvokeCommand
    // then has nothing to do.
    m_dataObject = ComPtr<IDataObject>::Attach(dataObject);
    return com::S_OK;
}

HRESULT CShellExt::QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT flags) {
    const UINT looked = flags & MenuFlagsLookedAt;
    // Flags above the low four bits don't count: 0x20 leaves 0 and the item is added. With any low
    // bit set, CMF_EXPLORE is required and CMF_VERBSONLY overrules it.
    const bool add = looked == 0 || ((looked & com::CMF_EXPLORE) && !(looked & com::CMF_VERBSONLY));
    if (!add)
        return com::CommandsUsed(0);
    if (!menu)
        return com::E_INVALIDARG;
    // Each insert goes just after the previous one: with indexMenu 5, the separators land at 5 and
    // 7 and the item at 6. The item's id is idCmdFirst itself, which makes its offset the 0 that
    // InvokeCommand expects.
    menu->InsertByPosition(indexMenu, {com::MenuItemKind::Separator, 0, {}});
    menu->InsertByPosition(indexMenu + 1, {com::MenuItemKind::String, idCmdFirst, MenuItemText});
    menu->InsertByPosition(indexMenu + 2, {com::MenuItemKind::Separator, 0, {}});
    // Three entries went in but only one command id was used; the separators take none.
    return com::CommandsUsed(CommandsAdded);
}

HRESULT CShellExt::InvokeCommand(const CMINVOKECOMMANDINFO* info) {
    if (!info)
        return com::E_INVALIDARG;
    // Null when the verb is held as something other than a number, so a verb given by name is
    // refused.
    const UINT* number = std::get_if<UINT>(&info->lpVerb);
    if (!number || *number != CommandNumber)
        return com::E_INVALIDARG;
    // No selection, or an empty one, is nothing to do; a list that could not be handed to
    // the host is a failure the caller hears of (the reason is on standard error).
    if (std::optional<com::STGMEDIUM> medium = GetFileList(m_dataObject.Get())) {
        // Frees the medium on the failure return too, after ListAndStart has finished reading the
        // list.
        MediumGuard guard(*medium);
        if (medium->hGlobal->Count() > 0 && !ListAndStart(*medium->hGlobal, std::nullopt))
            return com::E_FAIL;
    }
    return com::S_OK;
}

HRESULT CShellExt::GetCommandString(std::uintptr_t command, UINT type, UINT*, char16_t* buffer,
                                    UINT bufferLength) {
    // Other requests succeed with the buffer untouched. Refusing length 0 here also keeps
    // bufferLength - 1 below from wrapping around.
    if ((command & CommandIdMask) != CommandNumber || type != com::GCS_HELPTEXTW || !buffer ||
        bufferLength == 0)
        return com::S_OK;
    const std::u16string_view text(HelpText);
    // One unit is reserved for the terminator: a buffer of 10 gets at most 9 units of text, and a
    // longer text is cut.
    const std::size_t n = std::min<std::size_t>(text.size(), bufferLength - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = u'\0';
    return com::S_OK;
}

HRESULT CShellExt::GetClassID(CLSID*) {
    return com::E_FAIL;
}
HRESULT CShellExt::IsDirty() {
    return com::S_FALSE;
}

HRESULT CShellExt::Load(const char16_t* fileName, DWORD) {
    if (!fileName)
        return com::E_INVALIDARG;
    // Only remembered here; Drop passes it on as the droplet, so the target must be loaded before
    // the drop.
    m_dropletPath = fileName;
    return com::S_OK;
}

HRESULT CShellExt::Save(const char16_t*, bool) {
    return com::E_FAIL;
}
HRESULT CShellExt::SaveCompleted(const char16_t*) {
    return com::E_FAIL;
}
HRESULT CShellExt::GetCurFile(char16_t**) {
    return com::E_FAIL;
}

HRESULT CShellExt::DragEnter(IDataObject* dataObject, DWORD, POINTL, DWORD* effect) {
    if (!effect)
        return com::E_INVALIDARG;
    std::optional<com::STGMEDIUM> medium = GetFileList(dataObject);
    // Worked out before the release below, since the list belongs to the medium.
    const bool hasFiles = medium && medium->hGlobal->Count() > 0;
    if (medium)
        com::ReleaseStgMedium(&*medium);
    *effect = hasFiles ? com::DROPEFFECT_COPY : com::DROPEFFECT_NONE;
    return com::S_OK;
}

HRESULT CShellExt::DragOver(DWORD, POINTL, DWORD* effect) {
    if (!effect)
        return com::E_INVALIDARG;
    *effect = com::DROPEFFECT_COPY;
    return com::S_OK;
}

HRESULT CShellExt::DragLeave() {
    return com::S_OK;
}

// Unlike InvokeCommand, a drop without files is a failure here, not a success with nothing done.
HRESULT CShellExt::Drop(IDataObject* dataObject, DWORD, POINTL, DWORD*) {
    std::optional<com::STGMEDIUM> medium = GetFileList(dataObject);
    if (!medium)
        return com::E_FAIL;
    MediumGuard guard(*medium);
    if (medium->hGlobal->Count() == 0)
        return com::E_FAIL;
    return ListAndStart(*medium->hGlobal, m_dropletPath) ? com::S_OK : com::E_FAIL;
}

} // namespace tslext

// ---- Exports
// -------------------------------------------------------------------------------------

extern "C" {

__attribute__((visibility("default"))) com::HRESULT
DllGetClassObject(com::REFCLSID classId, com::REFIID iid, void** object) {
    if (!object)
        return com::E_INVALIDARG;
    *object = nullptr;
    if (!(classId == tslext::CLSID_TslExt))
        return com::CLASS_E_CLASSNOTAVAILABLE;
    tslext::CShellExtClassFactory* factory = new (std::nothrow) tslext::CShellExtClassFactory;
    if (!factory)
        return com::E_OUTOFMEMORY;
    // Held across QueryInterface as in CreateInstance: on success the caller's reference remains,
    // otherwise Release frees the factory.
    factory->AddRef();
    const com::HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() {
    return tslext::LiveObjects() == 0 ? com::S_OK : com::S_FALSE;
}

} // extern "C"
