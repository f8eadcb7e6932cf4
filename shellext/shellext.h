#pragma once

// The COM objects of libTslExt.so: the class factory and the extension object, which is the
// context-menu handler and the drop handler for the selected or dropped files.
// Threading: each object is used on the thread that created it; the reference counts and the
// module's live-object count are atomic all the same.

#include <atomic>
#include <optional>
#include <string>

#include "platform/com.h"

namespace tslext {

using platform::com::CLSID;
using platform::com::CMINVOKECOMMANDINFO;
using platform::com::ComPtr;
using platform::com::DWORD;
using platform::com::HKEY;
using platform::com::HMENU;
using platform::com::HRESULT;
using platform::com::IClassFactory;
using platform::com::IContextMenu;
using platform::com::IDataObject;
using platform::com::IDropTarget;
using platform::com::IPersistFile;
using platform::com::IShellExtInit;
using platform::com::IUnknown;
using platform::com::PCIDLIST_ABSOLUTE;
using platform::com::POINTL;
using platform::com::REFIID;
using platform::com::UINT;
using platform::com::ULONG;

// The number of live COM objects (factories and extension objects) of this module.
[[nodiscard]] long LiveObjects();

class CShellExtClassFactory final : public IClassFactory {
public:
    CShellExtClassFactory();
    ~CShellExtClassFactory();
    CShellExtClassFactory(const CShellExtClassFactory&) = delete;
    CShellExtClassFactory& operator=(const CShellExtClassFactory&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(bool lock) override;

private:
    std::atomic<ULONG> m_refs{0};
};

class CShellExt final : public IContextMenu,
                        public IShellExtInit,
                        public IDropTarget,
                        public IPersistFile {
public:
    CShellExt();
    ~CShellExt();
    CShellExt(const CShellExt&) = delete;
    CShellExt& operator=(const CShellExt&) = delete;

    // IUnknown (one for all four interfaces)
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IShellExtInit
    HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* dataObject, HKEY programKey) override;

    // IContextMenu
    HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                             UINT flags) override;
    HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(std::uintptr_t command, UINT type, UINT* reserved, char16_t* buffer,
                             UINT bufferLength) override;

    // IPersistFile
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT IsDirty() override;
    HRESULT Load(const char16_t* fileName, DWORD mode) override;
    HRESULT Save(const char16_t* fileName, bool remember) override;
    HRESULT SaveCompleted(const char16_t* fileName) override;
    HRESULT GetCurFile(char16_t** fileName) override;

    // IDropTarget
    HRESULT DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point,
                      DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) override;

private:
    std::atomic<ULONG> m_refs{0};
    ComPtr<IDataObject> m_dataObject;
    // The file that files are dropped onto, kept whole (no length limit).
    std::u16string m_dropletPath;
};

} // namespace tslext
