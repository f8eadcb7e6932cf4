#pragma once

// Helpers for the extension's tests: load libTslExt.so as a file manager does, a data object
// whose behaviour and reference count the test controls, and a folder in which a recording
// program stands in for the host program tsl.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/com.h"
#include "testsupport.h"
#include "tslext.h"

namespace shellexttest {

namespace com = platform::com;

// A data object of the test's own: it hands out its paths as CF_HDROP, or fails when told.
class TestDataObject final : public com::IDataObject {
public:
    [[nodiscard]] static com::ComPtr<TestDataObject> Create(std::vector<std::u16string> paths,
                                                            bool failGetData = false);
    com::HRESULT QueryInterface(com::REFIID iid, void** object) override;
    com::ULONG AddRef() override { return ++m_refs; }
    com::ULONG Release() override;
    com::HRESULT GetData(const com::FORMATETC* format, com::STGMEDIUM* medium) override;

    [[nodiscard]] com::ULONG References() const { return m_refs; }
    // Counts the lives of all test data objects, so a test sees the extension released one.
    static std::atomic<int> s_alive;

private:
    TestDataObject(std::vector<std::u16string> paths, bool fail);
    ~TestDataObject() { --s_alive; }
    std::atomic<com::ULONG> m_refs{1};
    std::vector<std::u16string> m_paths;
    bool m_fail = false;
};

// libTslExt.so loaded with dlopen from a path, with its two entry points.
class LoadedExtension {
public:
    explicit LoadedExtension(const QString& path);
    ~LoadedExtension();
    LoadedExtension(const LoadedExtension&) = delete;
    LoadedExtension& operator=(const LoadedExtension&) = delete;

    [[nodiscard]] bool Loaded() const { return m_library && m_getClassObject && m_canUnloadNow; }
    [[nodiscard]] const std::string& Error() const { return m_error; }

    com::HRESULT GetClassObject(com::REFCLSID classId, com::REFIID iid, void** object) const {
        return m_getClassObject(classId, iid, object);
    }
    [[nodiscard]] com::HRESULT CanUnloadNow() const { return m_canUnloadNow(); }

    // A new extension object asked for iid through the class factory.
    template <class T> [[nodiscard]] com::ComPtr<T> Create(com::REFIID iid) const;

private:
    void* m_library = nullptr;
    com::DllGetClassObjectFunction m_getClassObject = nullptr;
    com::DllCanUnloadNowFunction m_canUnloadNow = nullptr;
    std::string m_error;
};

// One run of the recording program.
struct Record {
    std::vector<std::string> argv;
    std::optional<std::string> listBytes;
};

// A temporary folder holding, in the sub-folder where the extension is installed below its
// prefix, copies of libTslExt.so and tessel-open and, as "tsl", the recording program;
// its records are gathered in a folder of their own (TSL_RECORD_DIR is set for the scope).
class ExtensionFolder {
public:
    ExtensionFolder();
    ~ExtensionFolder();
    // The temporary folder, in which the programs' folder lies (both open to other users).
    [[nodiscard]] QString Path() const { return m_dir.Path(); }
    [[nodiscard]] QString LibraryPath() const;
    [[nodiscard]] QString HostPath() const;
    [[nodiscard]] QString OpenerPath() const;
    // Waits (bounded) until count runs have been recorded and returns them, oldest first.
    [[nodiscard]] std::vector<Record> WaitForRecords(int count) const;
    // The records there are now, without waiting.
    [[nodiscard]] std::vector<Record> Records() const;

private:
    testsupport::TempDir m_dir;
    QString m_programs;
    testsupport::TempDir m_records;
    std::optional<QByteArray> m_oldRecordDir;
};

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// Whether path names a list file right in folder, named as the extension names them.
[[nodiscard]] bool IsListFileIn(const std::string& path, const QString& folder);

// The bytes a list file of these paths must hold.
[[nodiscard]] std::string ExpectedListBytes(const std::vector<std::u16string>& paths);

[[nodiscard]] std::u16string U16(const QString& s);
[[nodiscard]] std::string Bytes(const QString& s);

template <class T> com::ComPtr<T> LoadedExtension::Create(com::REFIID iid) const {
    com::ComPtr<com::IClassFactory> factory;
    if (com::Failed(
            m_getClassObject(tslext::CLSID_TslExt, com::IID_IClassFactory, factory.PutVoid())))
        return {};
    com::ComPtr<T> object;
    if (com::Failed(factory->CreateInstance(nullptr, iid, object.PutVoid())))
        return {};
    return object;
}

} // namespace shellexttest
