#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "platform/files.h"
#include "platform/filetime.h"
#include "platform/heldtimes.h"
#include "platform/oledatetime.h"

struct JournalTimes;

// The record of one listed file or folder: its path and parts, the outcome of the action,
// and three dates read on first request and cached (capture, created, modified).
// A record has no lock: one thread uses it at a time (the collection's records on the
// user-interface thread, a worker's copy on the worker until it is published).
// What an action did to a processed record. Partly: some of what was asked was done and
// some could not be (the row says what); NotChanged: the action does not change such an
// entry (a folder) and did not try, which is no failure.
enum class FileOutcome { Succeeded, Failed, Partly, NotChanged };

class CFileDescriptor {
public:
    explicit CFileDescriptor(QString path);
    // Takes folder, folder flag, link not followed, path and name; everything else starts
    // fresh.
    CFileDescriptor(const CFileDescriptor& other);
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    virtual ~CFileDescriptor() = default;

    [[nodiscard]] const QString& GetPath() const { return m_path; }
    [[nodiscard]] const QString& GetName() const { return m_name; }
    [[nodiscard]] const QString& GetFolder() const { return m_folder; }
    [[nodiscard]] bool IsFolder() const { return m_isFolder; }
    void SetIsFolder(bool isFolder) { m_isFolder = isFolder; }
    // A link met inside a listed folder and not followed, with the text of where it leads:
    // its row names the link, and no action looks through it. Copies keep it.
    void SetLinkNotFollowed(const QString& target) { m_linkNotFollowed = target; }
    [[nodiscard]] bool IsLinkNotFollowed() const { return m_linkNotFollowed.has_value(); }
    [[nodiscard]] QString LinkTarget() const { return m_linkNotFollowed.value_or(QString()); }
    // Whether the row is one that no action changes or looks into: a folder, or a link not
    // followed. Such a row is marked NotChanged by a run, which is no failure.
    [[nodiscard]] bool IsLeftAlone() const { return m_isFolder || m_linkNotFollowed; }

    [[nodiscard]] bool IsProcessed() const { return m_processed; }
    [[nodiscard]] bool Succeeded() const { return m_succeeded; }
    // Marks the record processed with the action's result. An outcome the action set
    // before (SetOutcome) stays; otherwise it follows succeeded.
    void MarkProcessed(bool succeeded) {
        m_processed = true;
        m_succeeded = succeeded;
        if (!m_outcome)
            m_outcome = succeeded ? FileOutcome::Succeeded : FileOutcome::Failed;
    }
    // For an action: the outcome to keep when the record is marked processed, where it is
    // neither a plain success nor a plain failure.
    void SetOutcome(FileOutcome outcome) { m_outcome = outcome; }
    // The outcome of a processed record (Failed while it is not processed).
    [[nodiscard]] FileOutcome Outcome() const {
        return m_processed && m_outcome ? *m_outcome : FileOutcome::Failed;
    }
    [[nodiscard]] QString GetMessage() const { return m_message; }
    void SetMessage(const QString& message) { m_message = message; }

    // Cached file-system dates in local time; both are read at once when the asked-for one
    // is unset. Reading them needs no access to the file's contents. Unset (and nothing
    // cached) while the file can't be looked at, and for a link not followed. The created date is
    // null where the file system keeps no creation date for the file.
    [[nodiscard]] COleDateTime GetCreatedDate();
    [[nodiscard]] COleDateTime GetModifiedDate();

    // Notes the file's times as they are before an action reads the file, so that
    // SetFileTimes gives back a last-access time that the action's own reading moved. The
    // first note of a record holds.
    void NoteTimesBeforeAction();
    // The times noted so, until SetFileTimes uses them.
    [[nodiscard]] const std::optional<platform::FileTimes>& TimesBeforeAction() const {
        return m_timesBefore;
    }

    // Applies one local date to the file's times (see the .cpp). Succeeded when every time
    // asked for was set and the file system kept it; Partly when some of them were set and
    // others were left as they were (the file system keeps no changeable creation date, or
    // can't hold the date as a modified or accessed date); Failed when none was set (the date
    // is not valid, the file can't be opened for writing, the times were refused, or no time
    // asked for can be set to that date there). LastFileTimesError() says why for Partly and
    // Failed, one sentence for each time left.
    [[nodiscard]] FileOutcome SetFileTimes(const COleDateTime& date, bool setCreated,
                                           bool setModified, bool setAccessed);
    [[nodiscard]] const QString& LastFileTimesError() const { return m_fileTimesError; }
    // Of the last SetFileTimes: whether the creation date asked for was left because the
    // file system does not allow changing it, and the times the file system could not hold
    // (each left as it was).
    [[nodiscard]] bool CreationTimeLeft() const { return m_creationLeft; }
    [[nodiscard]] const std::vector<platform::TimeNotHeld>& TimesNotHeld() const {
        return m_timesNotHeld;
    }

    // Metadata, through the ExifTool bridge (may run an ExifTool request on this thread).
    [[nodiscard]] COleDateTime GetCaptureDate(bool utcToLocal);
    // A capture date read ahead of its use (several files in one request) when the file
    // looked as stamp says. GetCaptureDate gives it only when asked with the same utcToLocal
    // while the file still looks so; otherwise it reads the date again.
    void SetReadAheadCaptureDate(const COleDateTime& date, bool utcToLocal,
                                 const platform::FileStamp& stamp);
    // Whether a capture date is cached (GetCaptureDate would not ask ExifTool, but for a
    // read-ahead date that turns out stale).
    [[nodiscard]] bool HasCaptureDate() const { return !IsUnsetDate(m_captureDate); }
    // How the file looked just before its cached capture date was read; nullopt when none is
    // cached or the file could not be looked at.
    [[nodiscard]] const std::optional<platform::FileStamp>& CaptureDateStamp() const {
        return m_captureStamp;
    }
    // Drops the cached capture date (and the bridge's listing of the file), so that the next
    // GetCaptureDate reads the file again.
    void ForgetCaptureDate();
    // While one lives, GetCaptureDate never asks ExifTool: it gives the date cached or, when
    // the file was searched and none was found, the unset date of that search (with its
    // CaptureDateFailure); a date never looked for is unset too, and CaptureDateWanted then
    // tells that it was asked for. For showing what is known without waiting for a file.
    class CachedCaptureDateOnly {
    public:
        explicit CachedCaptureDateOnly(CFileDescriptor& file) : m_file(file) {
            m_file.m_cachedOnly = true;
            m_file.m_captureWanted = false;
        }
        ~CachedCaptureDateOnly() { m_file.m_cachedOnly = false; }
        CachedCaptureDateOnly(const CachedCaptureDateOnly&) = delete;
        CachedCaptureDateOnly& operator=(const CachedCaptureDateOnly&) = delete;
        [[nodiscard]] bool CaptureDateWanted() const { return m_file.m_captureWanted; }

    private:
        CFileDescriptor& m_file;
    };
    // For other metadata than the capture date: false while a CachedCaptureDateOnly lives,
    // which then notes that a date was wanted (ExifTool must not be asked now).
    [[nodiscard]] bool MayAskExifTool() {
        if (m_cachedOnly)
            m_captureWanted = true;
        return !m_cachedOnly;
    }
    // The same question, for what is only finer with an answer: nothing is noted.
    [[nodiscard]] bool ExifToolAllowedNow() const { return !m_cachedOnly; }
    // Why the last GetCaptureDate found no date when ExifTool gave no answer about the file
    // (it ended, was stopped or did not run, or the bridge refused the file); empty when
    // ExifTool answered.
    [[nodiscard]] const QString& CaptureDateFailure() const { return m_captureDateFailure; }
    // The outcome of an action that wrote the file ahead of its turn, several files in one
    // request; TakeOutcomeAhead gives it once.
    struct OutcomeAhead {
        bool succeeded = false;
        QString message;
    };
    void SetOutcomeAhead(bool succeeded, const QString& message) {
        m_outcomeAhead = OutcomeAhead{succeeded, message};
    }
    [[nodiscard]] bool HasOutcomeAhead() const { return m_outcomeAhead.has_value(); }
    [[nodiscard]] std::optional<OutcomeAhead> TakeOutcomeAhead() {
        return std::exchange(m_outcomeAhead, std::nullopt);
    }
    // Whether ExifTool can list the file's metadata; when not, *whyNot (when given) holds the
    // bridge's reason (ExifTool could not be started, ended, refused the file), or is empty
    // for a type ExifTool is not given.
    [[nodiscard]] bool CanReadMetadata(QString* whyNot = nullptr);
    [[nodiscard]] bool IsCaptureDateType() const;
    void ForgetMetadata();

private:
    [[nodiscard]] COleDateTime ReadCachedTime(COleDateTime CFileDescriptor::*field);

    QString m_folder;
    bool m_isFolder = false;
    std::optional<QString> m_linkNotFollowed;
    QString m_path;
    QString m_name;
    bool m_processed = false;
    bool m_succeeded = false;
    std::optional<FileOutcome> m_outcome;
    QString m_message;
    COleDateTime m_captureDate;
    std::optional<platform::FileStamp> m_readAheadStamp; // set while m_captureDate was read ahead
    std::optional<platform::FileStamp> m_captureStamp;   // the file before m_captureDate was read
    bool m_readAheadUtc = false;
    QString m_captureDateFailure;
    bool m_captureLooked = false; // the file was searched for m_captureDate since the last forget
    bool m_cachedOnly = false;    // a CachedCaptureDateOnly lives
    bool m_captureWanted = false; // ... and GetCaptureDate wanted a date never looked for
    std::optional<OutcomeAhead> m_outcomeAhead;
    COleDateTime m_created;
    COleDateTime m_modified;
    QString m_fileTimesError;
    bool m_creationLeft = false;
    std::vector<platform::TimeNotHeld> m_timesNotHeld;
    std::optional<platform::FileTimes> m_timesBefore;
};

// A file time (UTC) to a local date, by the offset in force at that moment.
[[nodiscard]] COleDateTime FileTimeToDate(platform::FileTime time);
// A valid local date to a file time (UTC); 0 for a date that has no file time.
[[nodiscard]] platform::FileTime DateToFileTime(const COleDateTime& date);

// Reads the three times of a path (no access to its contents needed); false with the
// system's text for the error. created is null where the file system keeps no creation
// date for the file.
[[nodiscard]] bool ReadFileTimes(const QString& path, COleDateTime& created, COleDateTime& accessed,
                                 COleDateTime& modified, QString& errorText);

// The times of a file that named names, as the file holds them, in a run journal's form
// (nanoseconds since 1970): the creation time (where the file system keeps one), the modified
// and the accessed time. The accessed time is taken from accessed, when given.
[[nodiscard]] JournalTimes JournalTimesOf(const platform::FileTimes& times,
                                          const JournalTimes& named,
                                          const platform::FileTimes* accessed = nullptr);

// Why a time was left as it was: "The file system can't hold a modified date of 2081-05-01;
// it keeps dates from 1901-12-13 to 2038-01-19. The modified date was left as it was." (dates
// in local time, with the time of day where two of them fall on the same day).
[[nodiscard]] QString TimeNotHeldText(const platform::TimeNotHeld& time);

// The system's text for an errno value; empty for 0.
[[nodiscard]] QString SystemErrorText(int code);
