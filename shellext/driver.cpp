/*
 * Plays the part of the desktop shell for an extension library: it loads the library, gets objects
 * from its class factory and hands them file paths wrapped in a data object. One route initialises
 * the extension with a selection, lets it fill a menu and invokes its command; the other loads a
 * target file and drops the paths onto it. Both stop at the first failing call and return its
 * result. The driver must outlive the calls, since the code they run is in the library it holds.
 */
#include "driver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "platform/nativepath.h"
#include "tslext.h"

namespace com = platform::com;

namespace tslext {

namespace {

// The shell gives the extension a menu to fill starting at this position and these
// command identifiers.
constexpr com::UINT MenuInsertPosition = 0;
constexpr com::UINT FirstCommandId = 1;
constexpr com::UINT LastCommandId = 0x7FFF;
// The verb is an offset from FirstCommandId, not an identifier: 0 means the command that was added
// with identifier 1.
constexpr com::UINT OurCommand = 0;

} // namespace

// ---- PathDataObject ----------------------------------------------------------------------------

com::ComPtr<com::IDataObject> PathDataObject::Create(std::vector<std::u16string> paths) {
    return com::ComPtr<com::IDataObject>::Attach(new PathDataObject(std::move(paths)));
}

// The result is nulled before the interface is checked, so a caller never keeps a stale pointer
// after E_NOINTERFACE. A pointer handed out carries a reference that the caller must release.
com::HRESULT PathDataObject::QueryInterface(com::REFIID iid, void** object) {
    if (!object)
        return com::E_INVALIDARG;
    *object = nullptr;
    if (!(iid == com::IID_IUnknown || iid == com::IID_IDataObject))
        return com::E_NOINTERFACE;
    *object = static_cast<com::IDataObject*>(this);
    AddRef();
    return com::S_OK;
}

com::ULONG PathDataObject::AddRef() {
    return ++m_refs;
}

com::ULONG PathDataObject::Release() {
    // The count is copied because m_refs is gone once the object has deleted itself.
    const com::ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

com::HRESULT PathDataObject::GetData(const com::FORMATETC* format, com::STGMEDIUM* medium) {
    if (!format || !medium)
        return com::E_INVALIDARG;
    // tymed is a set of bits, so a caller that accepts several media is served as long as
    // TYMED_HGLOBAL is among them. On refusal the medium is left untouched.
    if (format->cfFormat != com::CF_HDROP || !(format->tymed & com::TYMED_HGLOBAL))
        return com::DV_E_FORMATETC;
    medium->tymed = com::TYMED_HGLOBAL;
    // Each call builds a new list, so one receiver can free its medium without affecting another.
    // The null pUnkForRelease says that no other object has to release it.
    medium->hGlobal = std::make_unique<com::DropFileList>(m_paths);
    medium->pUnkForRelease = nullptr;
    return com::S_OK;
}

// ---- ExtensionDriver ---------------------------------------------------------------------------

std::optional<ExtensionDriver> ExtensionDriver::Load(const std::string& path,
                                                     std::string& errorText) {
    // RTLD_NOW makes an unresolved function fail here, with a text to report, and not in the
    // middle of a later call. RTLD_LOCAL keeps the library's symbols out of the lookups of
    // libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        errorText = why ? why : "cannot load " + path;
        return std::nullopt;
    }
    auto getClassObject = reinterpret_cast<com::DllGetClassObjectFunction>(
        dlsym(library, com::DllGetClassObjectName));
    auto canUnloadNow =
        reinterpret_cast<com::DllCanUnloadNowFunction>(dlsym(library, com::DllCanUnloadNowName));
    if (!getClassObject || !canUnloadNow) {
        errorText = path + " is not an in-process server";
        dlclose(library);
        return std::nullopt;
    }
    return ExtensionDriver(library, getClassObject, canUnloadNow);
}

// The source loses its library pointer, so its destructor neither questions nor closes the library
// that now belongs to this object.
ExtensionDriver::ExtensionDriver(ExtensionDriver&& other) noexcept
    : m_library(std::exchange(other.m_library, nullptr)), m_getClassObject(other.m_getClassObject),
      m_canUnloadNow(other.m_canUnloadNow) {}

ExtensionDriver::~ExtensionDriver() {
    // While the library reports objects in use it stays loaded, because closing it would take away
    // the code that their methods run.
    if (m_library && m_canUnloadNow() == com::S_OK)
        dlclose(m_library);
}

// iid must name the interface T, because the factory writes its result through an untyped pointer.
template <class T>
com::HRESULT ExtensionDriver::CreateExtension(com::REFIID iid, com::ComPtr<T>& out) {
    com::ComPtr<com::IClassFactory> factory;
    com::HRESULT hr = m_getClassObject(CLSID_TslExt, com::IID_IClassFactory, factory.PutVoid());
    if (com::Failed(hr))
        return hr;
    return factory->CreateInstance(nullptr, iid, out.PutVoid());
}

com::HRESULT ExtensionDriver::OpenSelection(const std::vector<std::u16string>& paths) {
    com::ComPtr<com::IShellExtInit> init;
    com::HRESULT hr = CreateExtension(com::IID_IShellExtInit, init);
    if (com::Failed(hr))
        return hr;
    com::ComPtr<com::IDataObject> data = PathDataObject::Create(paths);
    hr = init->Initialize(nullptr, data.Get(), nullptr);
    if (com::Failed(hr))
        return hr;
    com::ComPtr<com::IContextMenu> menu;
    // The menu is asked of the same object that was just initialised; a newly created one would
    // not know the selection.
    hr = init.As(com::IID_IContextMenu, menu);
    if (com::Failed(hr))
        return hr;
    com::Menu contextMenu;
    hr = menu->QueryContextMenu(&contextMenu, MenuInsertPosition, FirstCommandId, LastCommandId,
                                com::CMF_NORMAL);
    if (com::Failed(hr))
        return hr;
    // Success carries the number of commands added, so zero is not an error by itself. It is
    // turned into one here because there is nothing to invoke.
    if (hr == com::CommandsUsed(0))
        return com::E_FAIL;
    com::CMINVOKECOMMANDINFO info;
    info.lpVerb = OurCommand;
    return menu->InvokeCommand(&info);
}

com::HRESULT ExtensionDriver::DropOnto(const std::u16string& target,
                                       const std::vector<std::u16string>& paths) {
    com::ComPtr<com::IPersistFile> persist;
    com::HRESULT hr = CreateExtension(com::IID_IPersistFile, persist);
    if (com::Failed(hr))
        return hr;
    hr = persist->Load(target.c_str(), 0);
    if (com::Failed(hr))
        return hr;
    com::ComPtr<com::IDropTarget> dropTarget;
    hr = persist.As(com::IID_IDropTarget, dropTarget);
    if (com::Failed(hr))
        return hr;
    com::ComPtr<com::IDataObject> data = PathDataObject::Create(paths);
    // Goes in as the effect offered and comes back as the one the target accepts.
    com::DWORD effect = com::DROPEFFECT_COPY;
    hr = dropTarget->DragEnter(data.Get(), 0, {}, &effect);
    if (com::Failed(hr))
        return hr;
    // A target can refuse without a failing result. DragLeave then ends the drag that DragEnter
    // began; on the other path Drop ends it.
    if (effect == com::DROPEFFECT_NONE) {
        dropTarget->DragLeave();
        return com::E_FAIL;
    }
    return dropTarget->Drop(data.Get(), 0, {}, &effect);
}

// ---- Paths -------------------------------------------------------------------------------------

std::u16string AbsolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return platform::Utf16FromNative(path);
    std::string cwd(PATH_MAX, '\0');
    // ERANGE only means that the buffer is too small, so it is doubled and tried again. After
    // another error the path is returned still relative.
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE)
            return platform::Utf16FromNative(path);
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    std::string relative = path;
    // With /home/u as the current folder, ././a.jpg becomes /home/u/a.jpg. Parts such as ../ are
    // kept. The root is treated apart below to give /a.jpg and not //a.jpg.
    while (relative.rfind("./", 0) == 0)
        relative.erase(0, 2);
    return platform::Utf16FromNative(cwd == "/" ? "/" + relative : cwd + "/" + relative);
}

std::string ProgramFolder() {
    std::string exe(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the returned length marks the end. /opt/x/bin/prog
    // then gives /opt/x/bin.
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

} // namespace tslext
