#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/files.h"
#include "platform/oledatetime.h"
#include "tsl/metadata/datecopies.h"
#include "tsl/metadata/exiftoolbridge.h"
#include "tsl/metadata/photowrite.h"
#include "tsl/metadata/runjournal.h"

// Capture dates: which tags give a file's capture date, how their text becomes a date, and
// how a new EXIF DateTimeOriginal is written. Everything runs on the calling thread and goes
// through ExifToolBridge::Instance(), which serialises the ExifTool traffic; the functions
// need no lock of the caller and must not be called while the caller holds a lock that a
// bridge thread could wait for (none of the bridge's threads takes a lock of the caller).

// A path for one bridge call. When the file's path does not survive the ANSI code page
// (its ANSI text differs from its UTF-8 text) or holds a line break (which ExifTool's
// argument protocol can't carry), ExifTool is given a temporary copy made in
// the private work folder (platform::PrivateWorkFolder) under a new name with the prefix
// "exif"; Finish() copies it back
// (copyBack, for writes) and deletes it. Finish() runs at destruction if not called before.
class ExifToolFileName {
public:
    ExifToolFileName(const QString& path, bool copyBack);
    ~ExifToolFileName();
    ExifToolFileName(const ExifToolFileName&) = delete;
    ExifToolFileName& operator=(const ExifToolFileName&) = delete;

    // The path in the ANSI code page: extension tests and the listing cache key.
    [[nodiscard]] const std::string& TypePath() const { return m_typePath; }
    // The path ExifTool opens: the file itself or its temporary copy; empty when a needed
    // copy could not be made.
    [[nodiscard]] const std::string& ToolPath() const { return m_toolPath; }
    [[nodiscard]] bool UsesTemporaryCopy() const { return m_usesCopy; }

    // Copies a changed copy back and deletes the copy. False when the copy could not be
    // copied back; FinishError() then says why and whether the file is as it was (no byte
    // written: the space for the copy could not be reserved) or may be damaged (the copy is
    // then kept, and the text names it).
    bool Finish();
    [[nodiscard]] const std::string& FinishError() const { return m_finishError; }

private:
    bool m_usesCopy = false;
    bool m_copyBack = false;
    bool m_finished = false;
    QString m_path;
    std::string m_typePath;
    std::string m_toolPath;
    QString m_tempPath;
    std::string m_finishError;
};

// Writes dateText (EXIF form, such as "2010:07:04 09:05:00") as the file's capture date, into
// every copy the file holds (see CaptureDateAssignments): ExifTool makes the new version in the
// private work folder and it goes into the file in place (see photowrite.h). True when the file now
// holds it; message gets ExifTool's warnings then, or the reason on failure (the file is then as it
// was, but for a failure midway of the install, which the reason names). The first form locks the
// file for the write; the second writes a file its caller has locked (and read) already.
[[nodiscard]] bool WriteDateTimeOriginal(const QByteArray& dateText, const QString& path,
                                         QByteArray& message);
[[nodiscard]] bool WriteDateTimeOriginal(const QByteArray& dateText, const PhotoLock& photo,
                                         QByteArray& message);

// The copies of a file's capture date are DateCopy values (exiftoolprotocol.h); which is which,
// and what a change does to them, is in datecopies.h.

// Every stored date of the file that DateCopyReadOptions names: the copies of its capture date,
// its modify dates and the EXIF offsets. nullopt with the reason in error when ExifTool gave
// no answer about the file (or wrote anything on its error output).
[[nodiscard]] std::optional<std::vector<DateCopy>> ReadDateCopies(const QString& path,
                                                                  std::string& error);
// The same read through a locked file's own descriptor.
[[nodiscard]] std::optional<std::vector<DateCopy>> ReadDateCopies(const PhotoLock& photo,
                                                                  std::string& error);

// The date a file holding copies shows (ShownDate), in local time (LocalDateOf); 0.0 (valid)
// when it holds none, invalid when its DateTimeOriginal names no moment.
[[nodiscard]] COleDateTime CaptureDateOf(const std::vector<DateCopy>& copies, bool utcToLocal);

// Reads the copies of the locked file's capture date and makes the change in every one of
// them, as WriteDateTimeOriginal writes (the new version is made in the private folder and
// goes into the file in place). True when the file now holds it; message as for
// WriteDateTimeOriginal. *unusualCopies, when given, gets on success the copies changed when
// they are not the usual ones (UnusualCopiesChanged), for the row to name.
// times: what the write does with the file's own times.
struct WriteFileTimes {
    // The file keeps its modified time; otherwise it is the moment of the write.
    bool keepModified = false;
    // The file's accessed time (nanoseconds since 1970) before the action first read it, for
    // the journal, where it was noted of this very file.
    std::optional<std::int64_t> accessedBefore;
    std::optional<platform::FileIdentity> accessedBeforeOf;
};
// The file's sidecars (SidecarsOf) that hold a copy of the date get the same change after it,
// each locked and recorded in the run's journal as a file of its own; *sidecarsChanged gets
// their paths. False, with the message naming the sidecar, when one of them could not be
// written (the file itself then holds the change).
[[nodiscard]] bool WriteCaptureDateChange(const CaptureDateChange& change, const PhotoLock& photo,
                                          QByteArray& message, std::string* unusualCopies = nullptr,
                                          const WriteFileTimes& times = {},
                                          std::vector<QString>* sidecarsChanged = nullptr);

// The file's DateTimeOriginal text, trimmed; false when there is none or anything appeared
// on ExifTool's error output (then in error). *bridgeFailure as for ExifToolBridge::ReadTag.
[[nodiscard]] bool ReadDateTimeOriginal(QByteArray& value, const QString& path, QByteArray& error,
                                        bool* bridgeFailure = nullptr);

// How a write that may or may not have reached a file came out.
enum class WriteState { Written, Untouched, Failed };

// The stored dates of several files, read in one request: for each path, the copies as
// ReadDateCopies would give them. A file is left out (nullopt) when it would need a temporary
// copy or is not a type ExifTool is given; every file gets nullopt when the request failed,
// ExifTool wrote anything on its error output, or its answer does not name exactly the files
// asked for, in order. A nullopt says nothing about the file: ask it alone.
// Files whose copies lie where they can be read in place (nativedates.h) are read so, without
// ExifTool; *readInPlace, when given, tells which. With inPlaceOnly the others are left out.
[[nodiscard]] std::vector<std::optional<std::vector<DateCopy>>>
ReadDateCopiesOfFiles(const std::vector<QString>& paths, std::vector<bool>* readInPlace = nullptr,
                      bool inPlaceOnly = false);

// Makes assignments in a locked file: in place where each one rewrites a date field the file
// holds (nativedates::Patch), otherwise through a new version made by ExifTool
// (WriteNewVersion). The result as WriteNewVersion's.
[[nodiscard]] ExifToolResult WriteCopyAssignments(ExifToolBridge& bridge, const PhotoLock& photo,
                                                  const std::vector<CopyAssignment>& assignments,
                                                  bool keepModified = false);

// The values of some tags of one file (options such as "-GPS:GPSDateStamp"), by the tag names of
// ExifTool's short listing ("GPSDateStamp"); a tag the file lacks is missing. False, with the
// reason in error, when ExifTool gave no answer about the file or wrote on its error output;
// *bridgeFailure as for ExifToolBridge::ReadTag.
[[nodiscard]] bool ReadTagValues(const QString& path, const std::vector<std::string>& tagOptions,
                                 std::map<std::string, std::string>& values, std::string& error,
                                 bool* bridgeFailure = nullptr);

// Whether text is a date in the plain form EXIF stores, "YYYY:MM:DD HH:MM:SS", in 1970 or
// later: a date ExifTool shifts exactly as the date arithmetic of the actions does.
[[nodiscard]] bool IsPlainExifDateText(const QByteArray& text);

// One file of a shift: its path, its stamp when its dates were read, and its copies then and
// as the shift leaves them.
struct ShiftJob {
    QString path;
    platform::FileStamp stamp;
    std::vector<DateCopy> before;
    std::vector<DateCopy> after;
    // The modified and accessed times before the file was read, for the journal.
    std::optional<JournalTimes> timesBefore;
};
struct ShiftResult {
    WriteState state = WriteState::Failed;
    QByteArray message; // ExifTool's warnings when written; the reason when failed
    std::optional<JournalTimes> timesAfter; // when written
};

// Shifts the same copies (targets: group and tag; their text is not used) of several files by
// seconds in one ExifTool request. Meant for files whose copies were read ahead in EXIF in the
// plain form, each of which holds every target and nothing else that the shift moves, whose
// new dates the caller computed: ExifTool then writes exactly those dates. Each file is locked
// without waiting and must look as its stamp says; ExifTool makes the new versions in the
// private work folder, and only when it made all of them without an error are they put into
// the files (Written, or Failed when that fails). Every other file is Untouched, for the caller
// to write the usual way; so is everything when fewer than two files are left to send.
// With keepModified each file keeps its modified time (InstallNewVersion).
[[nodiscard]] std::vector<ShiftResult> ShiftDateCopies(const std::vector<ShiftJob>& jobs,
                                                       const std::vector<CopyAssignment>& targets,
                                                       std::int32_t seconds,
                                                       bool keepModified = false);

// One file whose dates are written in place: its path, its stamp when its dates were read,
// its copies then, what the change assigns, and its times before it was read (for the journal).
struct InPlaceJob {
    QString path;
    platform::FileStamp stamp;
    std::vector<DateCopy> before;
    std::vector<CopyAssignment> assignments;
    std::optional<JournalTimes> timesBefore;
};

// Writes the changes of several files in place together (nativedates.h), with as few waits for
// the disk as that takes: each file is locked without waiting and must look as its stamp says,
// and its change must be one that is written in place; the journal (when there is one) records
// all of them with one wait, the bytes of each are written, and then made durable with one wait
// per file system. A file that does not qualify is Untouched, for the caller to write the usual
// way; one whose write was refused or failed is Failed with the reason. With keepModified
// each file keeps its modified time.
[[nodiscard]] std::vector<ShiftResult> WriteInPlaceTogether(const std::vector<InPlaceJob>& jobs,
                                                            bool keepModified, RunJournal* journal);

// The capture date, as CaptureDateOf gives it from the file's copies. When ExifTool wrote
// on its error output about the file, a movie's QuickTime Media Create Date or Track Create
// Date from its listing. 0.0 (valid) when none is found, invalid when the text names no moment.
// When the bridge could not serve a request (ExifTool ended, stopped or not running, the
// file refused), 0.0 and the bridge's reason in *failure, when given; *failure is emptied
// first.
[[nodiscard]] COleDateTime ExtractCaptureDate(const QString& path, bool utcToLocal,
                                              std::string* failure = nullptr);

// An EXIF date text ("%d:%d:%d %d:%d:%d"; missing fields are 0, text after the seconds is
// ignored). 0.0 (valid) for a year of 0 or less; invalid for fields that name no moment.
[[nodiscard]] COleDateTime ParseExifDateTime(std::string_view text, bool utcToLocal);
[[nodiscard]] inline COleDateTime ParseExifDateTime(const QByteArray& text, bool utcToLocal) {
    return ParseExifDateTime(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())), utcToLocal);
}

// A valid date taken as UTC, as local time by the offset in force at that moment; any other
// date, or one that cannot be converted, is returned unchanged.
[[nodiscard]] COleDateTime UtcToLocalTime(const COleDateTime& date);

// Description to value for the records of one group (exact match); the first record of a
// description wins.
[[nodiscard]] std::map<std::string, std::string> GroupTags(const TagList& listing,
                                                           const std::string& group);

// The key of a file's listing in the bridge's cache (and its extension test): the path's own
// file-system bytes. Two names that differ only in letters the ANSI code page lacks have the
// same ANSI text, so that text can't tell their listings apart.
[[nodiscard]] std::string ListingKey(const QString& path);
