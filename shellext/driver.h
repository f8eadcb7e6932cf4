#pragma once

// Drives libTslExt.so as a file manager's shell would: for selected files it hands the
// extension a data object of the paths, builds the context menu and invokes "Tessel...";
// for a drop it loads the target, enters and drops. Used by tessel-open.
// Threading: one thread at a time per driver.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace tslext {

// A data object holding a list of paths, handed out as CF_HDROP.
class PathDataObject final : public platform::com::IDataObject {
public:
    [[nodiscard]] static platform::com::ComPtr<platform::com::IDataObject>
    Create(std::vector<std::u16string> paths);

    platform::com::HRESULT QueryInterface(platform::com::REFIID iid, void** object) override;
    platform::com::ULONG AddRef() override;
    platform::com::ULONG Release() override;
    platform::com::HRESULT GetData(const platform::com::FORMATETC* format,
                                   platform::com::STGMEDIUM* medium) override;

private:
    explicit PathDataObject(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}
    ~PathDataObject() = default;

    std::atomic<platform::com::ULONG> m_refs{1};
    std::vector<std::u16string> m_paths;
};

class ExtensionDriver {
public:
    // Loads the library at path; nullopt with errorText when it can't be loaded or lacks the
    // class factory.
    [[nodiscard]] static std::optional<ExtensionDriver> Load(const std::string& path,
                                                             std::string& errorText);
    ExtensionDriver(ExtensionDriver&& other) noexcept;
    ExtensionDriver& operator=(ExtensionDriver&&) = delete;
    ExtensionDriver(const ExtensionDriver&) = delete;
    ExtensionDriver& operator=(const ExtensionDriver&) = delete;
    // Unloads the library when it reports that no object of it is alive.
    ~ExtensionDriver();

    // Initialize with the selected paths, QueryContextMenu, InvokeCommand with number 0.
    [[nodiscard]] platform::com::HRESULT OpenSelection(const std::vector<std::u16string>& paths);
    // Load with the target, DragEnter, then Drop (DragLeave when the extension refuses).
    [[nodiscard]] platform::com::HRESULT DropOnto(const std::u16string& target,
                                                  const std::vector<std::u16string>& paths);

private:
    ExtensionDriver(void* library, platform::com::DllGetClassObjectFunction getClassObject,
                    platform::com::DllCanUnloadNowFunction canUnloadNow)
        : m_library(library), m_getClassObject(getClassObject), m_canUnloadNow(canUnloadNow) {}

    template <class T>
    platform::com::HRESULT CreateExtension(platform::com::REFIID iid,
                                           platform::com::ComPtr<T>& out);

    void* m_library = nullptr;
    platform::com::DllGetClassObjectFunction m_getClassObject = nullptr;
    platform::com::DllCanUnloadNowFunction m_canUnloadNow = nullptr;
};

// An absolute form of a path given on a command line (relative ones are taken from the
// current folder; nothing else changes), as UTF-16.
[[nodiscard]] std::u16string AbsolutePath(const std::string& path);

// The folder of the running program (from /proc/self/exe).
[[nodiscard]] std::string ProgramFolder();

} // namespace tslext
