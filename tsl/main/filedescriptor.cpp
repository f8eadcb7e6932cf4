#include "filedescriptor.h"

#include "platform/files.h"
#include "platform/syserror.h"

namespace {

void SplitPath(const QString& path, QString& folder, QString& name) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        folder = path;
        name.clear();
    } else {
        folder = path.left(slash);
        name = path.mid(slash + 1);
    }
}

} // namespace

CFileDescriptor::CFileDescriptor(QString path) : m_path(std::move(path)) {
    SplitPath(m_path, m_folder, m_name);
}

CFileDescriptor::CFileDescriptor(const CFileDescriptor& other)
    : m_folder(other.m_folder), m_isFolder(other.m_isFolder), m_path(other.m_path),
      m_name(other.m_name) {}

COleDateTime FileTimeToDate(platform::FileTime time) { return platform::FileTimeToLocalDate(time); }

platform::FileTime DateToFileTime(const COleDateTime& date) {
    return platform::LocalDateToFileTime(date).value_or(0);
}

QString SystemErrorText(int code) { return platform::SystemErrorText(code); }

COleDateTime CFileDescriptor::ReadCachedTime(COleDateTime CFileDescriptor::*field) {
    if (!IsUnsetDate(this->*field))
        return this->*field;
    int error = 0;
    const auto file = platform::OpenedFile::Open(m_path, error);
    if (!file)
        return this->*field;
    platform::FileTimes times;
    if (file->ReadTimes(times, error)) {
        m_created = FileTimeToDate(times.creation);
        m_modified = FileTimeToDate(times.lastWrite);
    }
    return this->*field;
}

COleDateTime CFileDescriptor::GetCreatedDate() { return ReadCachedTime(&CFileDescriptor::m_created); }
COleDateTime CFileDescriptor::GetModifiedDate() { return ReadCachedTime(&CFileDescriptor::m_modified); }

bool CFileDescriptor::SetFileTimes(const COleDateTime& date, bool setCreated, bool setModified,
                                   bool setAccessed) {
    m_fileTimesError.clear();
    if (date.GetStatus() != COleDateTime::valid) {
        m_fileTimesError = QStringLiteral("The date is not valid.");
        return false;
    }
    int error = 0;
    const auto file = platform::OpenedFile::Open(m_path, error);
    platform::FileTimes times;
    if (!file || !file->ReadTimes(times, error)) {
        m_fileTimesError = platform::SystemErrorText(error);
        return false;
    }
    const auto newTime = platform::LocalDateToFileTime(date);
    if (!newTime) {
        m_fileTimesError = QStringLiteral("The date has no file time.");
        return false;
    }
    if (setCreated)
        times.creation = *newTime;
    // Setting only the creation date never leaves a file created after it was last
    // written or read: such a time is raised to the new date too.
    const COleDateTime created = FileTimeToDate(times.creation);
    const auto raise = [&](platform::FileTime& time, bool set) {
        if (set) {
            time = *newTime;
        } else if (setCreated) {
            const COleDateTime current = FileTimeToDate(time);
            if (created.GetStatus() == COleDateTime::valid &&
                current.GetStatus() == COleDateTime::valid && created > current)
                time = *newTime;
        }
    };
    raise(times.lastWrite, setModified);
    raise(times.lastAccess, setAccessed);
    return file->WriteTimes(times, setCreated, m_fileTimesError);
}

bool ReadFileTimes(const QString& path, COleDateTime& created, COleDateTime& accessed,
                   COleDateTime& modified, QString& errorText) {
    errorText.clear();
    int error = 0;
    const auto file = platform::OpenedFile::Open(path, error);
    if (!file) {
        errorText = platform::SystemErrorText(error);
        return false;
    }
    platform::FileTimes times;
    if (!file->ReadTimes(times, error)) {
        errorText = platform::SystemErrorText(error);
        return false;
    }
    created = FileTimeToDate(times.creation);
    accessed = FileTimeToDate(times.lastAccess);
    modified = FileTimeToDate(times.lastWrite);
    return true;
}
