#include "filedescriptor.h"

#include <algorithm>

#include <QStringList>

#include "tsl/metadata/runjournal.h"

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
    : m_folder(other.m_folder), m_isFolder(other.m_isFolder),
      m_linkNotFollowed(other.m_linkNotFollowed), m_path(other.m_path), m_name(other.m_name) {}

COleDateTime FileTimeToDate(platform::FileTime time) {
    return platform::FileTimeToLocalDate(time);
}

platform::FileTime DateToFileTime(const COleDateTime& date) {
    return platform::LocalDateToFileTime(date).value_or(0);
}

QString SystemErrorText(int code) {
    return platform::SystemErrorText(code);
}

namespace {

// The creation time as a local date; null where the file system keeps none.
COleDateTime CreatedDateOf(const platform::FileTimes& times) {
    return times.creation ? FileTimeToDate(*times.creation) : COleDateTime(0.0, COleDateTime::null);
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t NanosecondsOfFileTime(platform::FileTime time) {
    return Nanoseconds(platform::TimespecFromFileTime(time));
}

// The times a write sets, as it gives them.
JournalTimes JournalTimesOf(const platform::TimesToWrite& write) {
    JournalTimes out;
    if (write.creation)
        out.created = NanosecondsOfFileTime(*write.creation);
    if (write.lastWrite)
        out.modified = Nanoseconds(*write.lastWrite);
    if (write.lastAccess)
        out.accessed = Nanoseconds(*write.lastAccess);
    return out;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

JournalTimes JournalTimesOf(const platform::FileTimes& times, const JournalTimes& named,
                            const platform::FileTimes* accessed) {
    JournalTimes out;
    if (named.created && times.creation)
        out.created = NanosecondsOfFileTime(*times.creation);
    if (named.modified)
        out.modified = Nanoseconds(times.lastWriteExact);
    if (named.accessed)
        out.accessed = Nanoseconds((accessed ? *accessed : times).lastAccessExact);
    return out;
}

COleDateTime CFileDescriptor::ReadCachedTime(COleDateTime CFileDescriptor::*field) {
    if (!IsUnsetDate(this->*field) || m_linkNotFollowed)
        return this->*field;
    int error = 0;
    const auto file =
        platform::OpenedFile::Open(m_path, platform::OpenedFile::Purpose::ReadTimes, error);
    if (!file)
        return this->*field;
    platform::FileTimes times;
    if (file->ReadTimes(times, error)) {
        m_created = CreatedDateOf(times);
        m_modified = FileTimeToDate(times.lastWrite);
    }
    return this->*field;
}

COleDateTime CFileDescriptor::GetCreatedDate() {
    return ReadCachedTime(&CFileDescriptor::m_created);
}
COleDateTime CFileDescriptor::GetModifiedDate() {
    return ReadCachedTime(&CFileDescriptor::m_modified);
}

void CFileDescriptor::NoteTimesBeforeAction() {
    if (m_timesBefore)
        return;
    int error = 0;
    const auto file =
        platform::OpenedFile::Open(m_path, platform::OpenedFile::Purpose::ReadTimes, error);
    platform::FileTimes times;
    if (file && file->ReadTimes(times, error))
        m_timesBefore = times;
}

// Only the times asked for change, and the times that setting the creation date would
// otherwise leave earlier than it: a file is never left created after it was last written
// or read. Every other time stays exactly as it was, to the nanosecond; a last-access time
// that the action's own reading of the file moved (noted by NoteTimesBeforeAction) is given
// back. Where the creation date can't be changed the other times asked for are still set
// (Partly), and nothing is raised: the creation date stays as it was. Each time set is read
// back: one the file system could not hold (a date outside its range, which it stores as
// another one without a word) gets its old value again and is named in the reason.
FileOutcome CFileDescriptor::SetFileTimes(const COleDateTime& date, bool setCreated,
                                          bool setModified, bool setAccessed) {
    m_fileTimesError.clear();
    m_creationLeft = false;
    m_timesNotHeld.clear();
    if (date.GetStatus() != COleDateTime::valid) {
        m_fileTimesError = QStringLiteral("The date is not valid.");
        return FileOutcome::Failed;
    }
    int error = 0;
    const auto file =
        platform::OpenedFile::Open(m_path, platform::OpenedFile::Purpose::WriteTimes, error);
    platform::FileTimes now;
    if (!file || !file->ReadTimes(now, error)) {
        m_fileTimesError = platform::SystemErrorText(error);
        return FileOutcome::Failed;
    }
    const auto newTime = platform::LocalDateToFileTime(date);
    if (!newTime) {
        m_fileTimesError = QStringLiteral("The date has no file time.");
        return FileOutcome::Failed;
    }
    // The times before the action read the file, when they were noted of this very file.
    const platform::FileTimes before =
        m_timesBefore && m_timesBefore->identity == now.identity ? *m_timesBefore : now;
    const bool creationLeft = setCreated && !file->CanChangeCreationTime();
    // The last-access time as it was before the action, where the action's reading moved it.
    const std::optional<timespec> accessGivenBack =
        SameTime(before.lastAccessExact, now.lastAccessExact)
            ? std::nullopt
            : std::optional<timespec>(before.lastAccessExact);

    if (creationLeft && !setModified && !setAccessed) {
        m_creationLeft = true;
        m_fileTimesError = platform::CreationTimeNotChangeableText();
        if (accessGivenBack) {
            QString ignored; // the file fails either way; its reason is the creation date
            (void)file->WriteTimes({std::nullopt, accessGivenBack, std::nullopt, false}, ignored);
        }
        return FileOutcome::Failed;
    }

    const timespec newSpec = platform::TimespecFromFileTime(*newTime);
    platform::TimesToWrite write;
    if (setCreated && !creationLeft)
        write.creation = *newTime;
    const COleDateTime created = FileTimeToDate(*newTime);
    // Whether the new creation date is later than a time the action leaves.
    const auto createdAfter = [&](platform::FileTime time) {
        if (!write.creation)
            return false;
        const COleDateTime current = FileTimeToDate(time);
        return created.GetStatus() == COleDateTime::valid &&
               current.GetStatus() == COleDateTime::valid && created > current;
    };
    if (setModified || createdAfter(now.lastWrite))
        write.lastWrite = newSpec;
    const bool accessSet = setAccessed || createdAfter(before.lastAccess);
    if (accessSet)
        write.lastAccess = newSpec;
    else
        write.lastAccess = accessGivenBack;
    // A run that keeps a journal records the times the write replaces before it begins.
    RunJournal* journal = RunJournal::Active();
    JournalChange entry;
    if (journal) {
        entry.path = m_path;
        entry.identity = now.identity;
        entry.changesTimes = true;
        entry.timesAfter = JournalTimesOf(write);
        // The last-access time before the action's own reading moved it.
        entry.timesBefore = JournalTimesOf(now, entry.timesAfter, &before);
        if (!journal->RecordBefore(entry, m_fileTimesError))
            return FileOutcome::Failed;
    }
    const std::optional<platform::FileStamp> untouched = platform::GetFileStamp(file->Descriptor());
    if (!file->WriteTimes(write, m_fileTimesError)) {
        if (journal && untouched && platform::GetFileStamp(file->Descriptor()) == untouched)
            journal->RecordUnchanged(entry);
        return FileOutcome::Failed;
    }
    // The new date is set only where the file system keeps it: a date it can't hold (which it
    // would store as another one without a word) leaves that time as it was. A last-access
    // time given back is the file's own and needs no check.
    platform::TimesToWrite asked = write;
    if (!accessSet)
        asked.lastAccess.reset();
    platform::FileTimes previous = now;
    previous.lastAccessExact = before.lastAccessExact;
    m_timesNotHeld = platform::CheckWrittenTimes(*file, asked, previous);
    if (journal) {
        platform::FileTimes written;
        int ignored = 0;
        const bool readBack = file->ReadTimes(written, ignored);
        if (readBack)
            entry.timesAfter = JournalTimesOf(written, JournalTimesOf(write));
        // Every time given its old value again (none the file system could hold): the run
        // changed nothing here.
        if (readBack && entry.timesAfter == entry.timesBefore)
            journal->RecordUnchanged(entry);
        else
            journal->RecordDone(entry);
    }
    m_timesBefore.reset();
    m_creationLeft = creationLeft;
    QStringList reasons;
    if (creationLeft)
        reasons << platform::CreationTimeNotChangeableText();
    for (const platform::TimeNotHeld& time : m_timesNotHeld)
        reasons << TimeNotHeldText(time);
    m_fileTimesError = reasons.join(QLatin1Char(' '));
    if (reasons.isEmpty())
        return FileOutcome::Succeeded;
    // Whether any time asked for was set after all.
    const auto left = [&](platform::TimeKind kind) {
        return std::any_of(m_timesNotHeld.begin(), m_timesNotHeld.end(),
                           [&](const platform::TimeNotHeld& t) { return t.kind == kind; });
    };
    const bool anySet = (write.creation && !left(platform::TimeKind::Created)) ||
                        (setModified && !left(platform::TimeKind::Modified)) ||
                        (setAccessed && !left(platform::TimeKind::Accessed));
    return anySet ? FileOutcome::Partly : FileOutcome::Failed;
}

namespace {

QString TimeKindName(platform::TimeKind kind) {
    switch (kind) {
    case platform::TimeKind::Created:
        return QStringLiteral("creation date");
    case platform::TimeKind::Modified:
        return QStringLiteral("modified date");
    case platform::TimeKind::Accessed:
        return QStringLiteral("accessed date");
    }
    return {};
}

} // namespace

QString TimeNotHeldText(const platform::TimeNotHeld& time) {
    // Local dates; with the time of day where two of the dates shown fall on the same day.
    std::vector<platform::FileTime> shown{time.wanted};
    if (time.earliest && time.latest) {
        shown.push_back(*time.earliest);
        shown.push_back(*time.latest);
    } else {
        shown.push_back(time.stored);
    }
    const auto dayOf = [](platform::FileTime t) { return FileTimeToDate(t).Format("%Y-%m-%d"); };
    bool sameDay = false;
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            sameDay = sameDay || dayOf(shown[i]) == dayOf(shown[j]);
    const auto text = [&](platform::FileTime t) {
        return FileTimeToDate(t).Format(sameDay ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d");
    };
    const QString name = TimeKindName(time.kind);
    const QString article =
        time.kind == platform::TimeKind::Accessed ? QStringLiteral("an") : QStringLiteral("a");
    const auto valid = [](platform::FileTime t) {
        return FileTimeToDate(t).GetStatus() == COleDateTime::valid;
    };
    const QString held = QStringLiteral("The file system can't hold %1 %2 of %3; ")
                             .arg(article, name, text(time.wanted));
    QString out;
    if (time.earliest && time.latest && valid(*time.earliest) && valid(*time.latest))
        out = held + QStringLiteral("it keeps dates from %1 to %2.")
                         .arg(text(*time.earliest), text(*time.latest));
    else if (time.latest && valid(*time.latest) && time.wanted > *time.latest)
        out = held + QStringLiteral("it keeps dates up to %1.").arg(text(*time.latest));
    else if (time.earliest && valid(*time.earliest) && time.wanted < *time.earliest)
        out = held + QStringLiteral("it keeps dates from %1 on.").arg(text(*time.earliest));
    else
        out = QStringLiteral("The file system did not keep %1 %2 of %3: it showed %4 instead.")
                  .arg(article, name, text(time.wanted), text(time.stored));
    out += time.putBackFailed
               ? QStringLiteral(" The %1 could not be given back its old value.").arg(name)
               : QStringLiteral(" The %1 was left as it was.").arg(name);
    return out;
}

bool ReadFileTimes(const QString& path, COleDateTime& created, COleDateTime& accessed,
                   COleDateTime& modified, QString& errorText) {
    errorText.clear();
    int error = 0;
    const auto file =
        platform::OpenedFile::Open(path, platform::OpenedFile::Purpose::ReadTimes, error);
    if (!file) {
        errorText = platform::SystemErrorText(error);
        return false;
    }
    platform::FileTimes times;
    if (!file->ReadTimes(times, error)) {
        errorText = platform::SystemErrorText(error);
        return false;
    }
    created = CreatedDateOf(times);
    accessed = FileTimeToDate(times.lastAccess);
    modified = FileTimeToDate(times.lastWrite);
    return true;
}
