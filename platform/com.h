#pragma once

// Our minimal COM: the result codes, identifiers and shell interfaces through which a file
// manager (or tessel-open standing in for one) drives the Tessel extension, libTslExt.so.
// Only what the extension and its callers use is declared. No Qt here: the extension is
// loaded into file-manager processes and must stay small.
//
// Binary contract: interfaces are classes of pure virtual functions without data, so both
// sides of a dlopen see the same table layout (same compiler, same C++ ABI). Objects count
// their references; the last Release frees them. Paths are UTF-16 (char16_t) throughout.
//
// Threading: an object is used on one thread at a time (the thread of the caller that created
// it); reference counts and the module's live-object count are atomic all the same, so a
// caller that hands an object to another thread does no harm.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// A data object asked for a format it does not have.
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);

[[nodiscard]] constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
[[nodiscard]] constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects free themselves in Release
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Holds one reference to a COM object and releases it at the end of its life.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference that the caller already holds.
    [[nodiscard]] static ComPtr Attach(T* object) {
        ComPtr p;
        p.m_p = object;
        return p;
    }

    [[nodiscard]] T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For out parameters: drops what it holds and gives the slot to fill.
    [[nodiscard]] void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    // Asks the object for another of its interfaces.
    template <class U> HRESULT As(REFIID iid, ComPtr<U>& out) const {
        return m_p ? m_p->QueryInterface(iid, out.PutVoid()) : E_FAIL;
    }

private:
    T* m_p = nullptr;
};

// ---- Data objects and dropped-file lists -------------------------------------------------

constexpr std::uint16_t CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
    std::uint16_t cfFormat = 0;
    const void* ptd = nullptr;
    DWORD dwAspect = DVASPECT_CONTENT;
    std::int32_t lindex = -1;
    DWORD tymed = TYMED_NULL;
};

// The list of dropped (or selected) files that a data object hands out as CF_HDROP.
class DropFileList {
public:
    explicit DropFileList(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}
    [[nodiscard]] UINT Count() const { return static_cast<UINT>(m_paths.size()); }
    // The full path at index; empty past the end.
    [[nodiscard]] std::u16string_view Path(UINT index) const {
        return index < m_paths.size() ? std::u16string_view(m_paths[index]) : std::u16string_view();
    }

private:
    std::vector<std::u16string> m_paths;
};

// What IDataObject::GetData fills in. The receiver owns it and frees it with ReleaseStgMedium.
struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    std::unique_ptr<DropFileList>
        hGlobal; // set when tymed is TYMED_HGLOBAL and the format CF_HDROP
    IUnknown* pUnkForRelease = nullptr;
};

inline void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium)
        return;
    medium->hGlobal.reset();
    medium->tymed = TYMED_NULL;
    if (IUnknown* owner = medium->pUnkForRelease) {
        medium->pUnkForRelease = nullptr;
        owner->Release();
    }
}

class IDataObject : public IUnknown {
public:
    // Fills medium with a new copy of the data in format; DV_E_FORMATETC when it has none such.
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;

protected:
    ~IDataObject() = default;
};

// ---- Shell extension interfaces ----------------------------------------------------------

// Opaque handles that the shell passes along; the extension does not look into them.
using PCIDLIST_ABSOLUTE = const void*;
using HKEY = void*;
using HWND = void*;

class IShellExtInit : public IUnknown {
public:
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* dataObject,
                               HKEY programKey) = 0;

protected:
    ~IShellExtInit() = default;
};

// A menu that takes items by position, as the shell's context menu does.
enum class MenuItemKind { Separator, String };

struct MenuItem {
    MenuItemKind kind = MenuItemKind::Separator;
    UINT id = 0;
    std::u16string text;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

class Menu {
public:
    // Inserts item before position; a position past the end appends it.
    void InsertByPosition(UINT position, MenuItem item) {
        const auto at = position < m_items.size() ? m_items.begin() + position : m_items.end();
        m_items.insert(at, std::move(item));
    }
    [[nodiscard]] const std::vector<MenuItem>& Items() const { return m_items; }

private:
    std::vector<MenuItem> m_items;
};
using HMENU = Menu*;

// QueryContextMenu flags (the low four bits are the ones an extension looks at).
constexpr UINT CMF_NORMAL = 0x0;
constexpr UINT CMF_DEFAULTONLY = 0x1;
constexpr UINT CMF_VERBSONLY = 0x2;
constexpr UINT CMF_EXPLORE = 0x4;
constexpr UINT CMF_NOVERBS = 0x8;

// GetCommandString types.
constexpr UINT GCS_VERBA = 0;
constexpr UINT GCS_HELPTEXTA = 1;
constexpr UINT GCS_VALIDATEA = 2;
constexpr UINT GCS_VERBW = 4;
constexpr UINT GCS_HELPTEXTW = 5;
constexpr UINT GCS_VALIDATEW = 6;

// The command a user chose: its number (the offset from the first command identifier that
// QueryContextMenu was given) or a verb given as text.
struct CMINVOKECOMMANDINFO {
    std::variant<UINT, std::string> lpVerb = UINT{0};
    HWND hwnd = nullptr;
    std::u16string directory;
    int nShow = 1;
};

// A QueryContextMenu result: success with the number of command identifiers used.
[[nodiscard]] constexpr HRESULT CommandsUsed(UINT count) {
    return static_cast<HRESULT>(count & 0xFFFF);
}

class IContextMenu : public IUnknown {
public:
    virtual HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                     UINT flags) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) = 0;
    // For GCS_HELPTEXTW the buffer is char16_t[bufferLength]; the text is cut to fit, with
    // its terminating zero.
    virtual HRESULT GetCommandString(std::uintptr_t command, UINT type, UINT* reserved,
                                     char16_t* buffer, UINT bufferLength) = 0;

protected:
    ~IContextMenu() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* classId) = 0;

protected:
    ~IPersist() = default;
};

class IPersistFile : public IPersist {
public:
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const char16_t* fileName, DWORD mode) = 0;
    virtual HRESULT Save(const char16_t* fileName, bool remember) = 0;
    virtual HRESULT SaveCompleted(const char16_t* fileName) = 0;
    virtual HRESULT GetCurFile(char16_t** fileName) = 0;

protected:
    ~IPersistFile() = default;
};

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;

struct POINTL {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

class IDropTarget : public IUnknown {
public:
    virtual HRESULT DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point,
                              DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) = 0;

protected:
    ~IDropTarget() = default;
};

// The entry points of an in-process server, as found with dlsym.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID classId, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
inline constexpr const char* DllGetClassObjectName = "DllGetClassObject";
inline constexpr const char* DllCanUnloadNowName = "DllCanUnloadNow";

} // namespace platform::com
