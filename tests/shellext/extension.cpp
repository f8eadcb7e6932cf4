/*
 * Supplies what the extension tests share: a counted data object that offers a file list, a loader
 * for the library, a folder of program copies, and guards for environment variables. An
 * ExtensionFolder is built first, because it copies the library that LoadedExtension then opens.
 * It places the recording program under the host's name and announces the record folder in the
 * environment, so a launch by the extension leaves a record there. Records and WaitForRecords turn
 * these files back into arguments and list bytes.
 */
#include "extension.h"

#include <dlfcn.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QThread>

#include "listfile.h"

namespace shellexttest {

namespace {

constexpr char RecordDirVariable[] = "TSL_RECORD_DIR";
constexpr char RecorderProgram[] = "tsl_recorder";
constexpr char OpenerProgram[] = "tessel-open";
// Records normally arrive within milliseconds; the bound only keeps a broken run from hanging.
constexpr int RecordWaitMs = 30000;
constexpr int PollMs = 10;

// Keeps an unset variable apart from an empty one, and copies the value because a later setenv may
// invalidate the pointer from getenv.
std::optional<QByteArray> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<QByteArray>(value) : std::nullopt;
}

// An empty optional removes the variable, which is how a variable that was unset before is
// restored.
void SetEnv(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        setenv(name, value->constData(), 1);
    else
        unsetenv(name);
}

// Reads "<count>\n<bytes>\n" at pos; nullopt for a count of -1 or a damaged record.
std::optional<std::string> ReadItem(const QByteArray& data, qsizetype& pos) {
    const qsizetype eol = data.indexOf('\n', pos);
    if (eol < 0)
        return std::nullopt;
    // For "3\nabc\n" read from 0, the count is 3, the item starts at 2 and the position ends at 6,
    // past the closing newline.
    const long long count = data.mid(pos, eol - pos).toLongLong();
    pos = eol + 1;
    if (count < 0 || pos + count > data.size())
        return std::nullopt;
    std::string item(data.constData() + pos, static_cast<std::size_t>(count));
    pos += count + 1;
    return item;
}

} // namespace

std::atomic<int> TestDataObject::s_alive{0};

TestDataObject::TestDataObject(std::vector<std::u16string> paths, bool fail)
    : m_paths(std::move(paths)), m_fail(fail) {
    ++s_alive;
}

com::ComPtr<TestDataObject> TestDataObject::Create(std::vector<std::u16string> paths,
                                                   bool failGetData) {
    // Attach takes over the reference the new object starts with, so the caller ends up with a
    // count of one.
    return com::ComPtr<TestDataObject>::Attach(new TestDataObject(std::move(paths), failGetData));
}

com::HRESULT TestDataObject::QueryInterface(com::REFIID iid, void** object) {
    *object = nullptr;
    if (!(iid == com::IID_IUnknown || iid == com::IID_IDataObject))
        return com::E_NOINTERFACE;
    *object = static_cast<com::IDataObject*>(this);
    AddRef();
    return com::S_OK;
}

com::ULONG TestDataObject::Release() {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const com::ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

com::HRESULT TestDataObject::GetData(const com::FORMATETC* format, com::STGMEDIUM* medium) {
    // tymed is a set of bits, so a request that allows other media as well is still served.
    if (m_fail || format->cfFormat != com::CF_HDROP || !(format->tymed & com::TYMED_HGLOBAL))
        return com::DV_E_FORMATETC;
    medium->tymed = com::TYMED_HGLOBAL;
    // Each call builds a new list, which the medium then owns.
    medium->hGlobal = std::make_unique<com::DropFileList>(m_paths);
    return com::S_OK;
}

LoadedExtension::LoadedExtension(const QString& path) {
    // RTLD_NOW resolves all symbols at once, so an unresolved one makes the load fail here instead
    // of in the middle of a test.
    m_library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        m_error = dlerror();
        return;
    }
    m_getClassObject = reinterpret_cast<com::DllGetClassObjectFunction>(
        dlsym(m_library, com::DllGetClassObjectName));
    m_canUnloadNow =
        reinterpret_cast<com::DllCanUnloadNowFunction>(dlsym(m_library, com::DllCanUnloadNowName));
    if (!m_getClassObject || !m_canUnloadNow)
        m_error = "the entry points are missing";
}

LoadedExtension::~LoadedExtension() {
    // As a file manager does: unload only when the module says no object of it lives.
    if (Loaded() && m_canUnloadNow() == com::S_OK)
        dlclose(m_library);
}

ExtensionFolder::ExtensionFolder() {
    // The copies lie where an installed extension lies below its prefix (the temporary folder),
    // so the host it would look for as installed, found relative to its own folder, is one
    // under this folder too, never one installed on this machine.
    QString folder = m_dir.Path();
    for (const QString& part :
         QStringLiteral(TSL_TEST_EXT_INSTALL_DIR).split(u'/', Qt::SkipEmptyParts)) {
        // mkdir creates one level at a time, so "a/b" needs two passes. Permissions are set on
        // every level, giving others read and search access whatever the umask is.
        folder += u'/' + part;
        QDir().mkdir(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    }
    m_programs = folder;
    const QString bin = testsupport::BinDir();
    QFile::copy(bin + QStringLiteral("/") + QString::fromLatin1(tslext::LibraryFileName),
                LibraryPath());
    // The recorder is copied under the host's file name, so the extension starts it when it means
    // to start the host.
    QFile::copy(bin + QStringLiteral("/") + QString::fromLatin1(RecorderProgram), HostPath());
    QFile::copy(bin + QStringLiteral("/") + QString::fromLatin1(OpenerProgram), OpenerPath());
    // Saved before the variable is overwritten, so that the destructor can put it back.
    m_oldRecordDir = GetEnv(RecordDirVariable);
    SetEnv(RecordDirVariable, QFile::encodeName(m_records.Path()));
}

ExtensionFolder::~ExtensionFolder() {
    SetEnv(RecordDirVariable, m_oldRecordDir);
}

QString ExtensionFolder::LibraryPath() const {
    return m_programs + u'/' + QString::fromLatin1(tslext::LibraryFileName);
}

QString ExtensionFolder::HostPath() const {
    return m_programs + u'/' + QString::fromLatin1(tslext::HostProgramName);
}

QString ExtensionFolder::OpenerPath() const {
    return m_programs + u'/' + QString::fromLatin1(OpenerProgram);
}

// Returns the records oldest first: sorting by time puts the newest first, and Reversed turns that
// round. Files ending in ".part" are left out.
std::vector<Record> ExtensionFolder::Records() const {
    QDir dir(m_records.Path());
    std::vector<Record> records;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("record-*")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        if (info.fileName().endsWith(QStringLiteral(".part")))
            continue;
        const QByteArray data = testsupport::ReadFile(info.filePath());
        // The first line holds the number of arguments. Without a newline the position becomes 0
        // and the number 0, which gives a record without arguments. A damaged argument is kept as
        // an empty string, so the later ones keep their index.
        qsizetype pos = data.indexOf('\n') + 1;
        const int argc = data.left(pos).trimmed().toInt();
        Record r;
        for (int i = 0; i < argc; ++i)
            r.argv.push_back(ReadItem(data, pos).value_or(std::string()));
        r.listBytes = ReadItem(data, pos);
        records.push_back(std::move(r));
    }
    return records;
}

// Polls until at least count records exist, up to 3000 times with 10 ms between. After the limit
// it returns what is there, possibly fewer, so callers must check the size.
std::vector<Record> ExtensionFolder::WaitForRecords(int count) const {
    for (int waited = 0; waited < RecordWaitMs; waited += PollMs) {
        std::vector<Record> records = Records();
        if (static_cast<int>(records.size()) >= count)
            return records;
        QThread::msleep(PollMs);
    }
    return Records();
}

// The old value is read in the initialiser list, before the body overwrites it.
ScopedEnv::ScopedEnv(const char* name, const std::optional<QByteArray>& value)
    : m_name(name), m_old(GetEnv(name)) {
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
    SetEnv(m_name.constData(), m_old);
}

bool IsListFileIn(const std::string& path, const QString& folder) {
    // The slash keeps a sibling folder out: "/tmp/ab/x" does not lie in "/tmp/a".
    const std::string prefix = Bytes(folder) + '/';
    return path.starts_with(prefix) && tslext::IsListFileName(path.substr(prefix.size()));
}

// Builds the list file byte by byte, independent of the machine's byte order: a byte order mark,
// then UTF-16 with the low byte first and a line feed after each path. The single path "/a" gives
// FF FE 2F 00 61 00 0A 00.
std::string ExpectedListBytes(const std::vector<std::u16string>& paths) {
    std::string bytes = "\xFF\xFE";
    for (const std::u16string& p : paths) {
        for (const char16_t u : p) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        // The explicit length is needed because the second byte is zero and would end a plain C
        // string.
        bytes += std::string("\x0A\x00", 2);
    }
    return bytes;
}

std::u16string U16(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}

std::string Bytes(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

} // namespace shellexttest
