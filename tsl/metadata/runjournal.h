#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/files.h"
#include "tsl/metadata/exiftoolprotocol.h"

// The journal of one run: for every file the run writes, the values the write replaces and
// the values it puts in their place, so that the run can be taken back. A journal is a file
// of its own in StateFolder()/journal (a folder only the user can enter), one JSON object per
// line, appended and made durable (fdatasync) before the write it describes begins: a run
// that is killed or loses power halfway keeps the journal of every file it may have written.
// A journal appears under its name only once its first line is durable (it is written under
// another name first), never empty or cut short; a line that can't be written whole is taken
// out again. The run holds a shared lock on its journal while it lives, so that pruning
// (which takes the lock exclusively) never removes the journal of a run under way.
//
// Threads: Record* may be called from several workers at once (one lock serialises the
// appends); everything else from one thread.

// The file times a write changes, in nanoseconds since 1970 as the file system keeps them;
// unset where the write leaves a time as it is.
struct JournalTimes {
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> modified;
    std::optional<std::int64_t> accessed;
    bool operator==(const JournalTimes&) const = default;
};

// The modified and accessed times of an open file (the creation time left unset); nullopt when
// they can't be read.
[[nodiscard]] std::optional<JournalTimes> ModifiedAndAccessedTimes(int fd);
// The same of the file at path (links followed).
[[nodiscard]] std::optional<JournalTimes> ModifiedAndAccessedTimes(const QString& path);
// Sets the modified and accessed times of an open file that are set in times (the creation
// time is not looked at); 0, or the errno value.
[[nodiscard]] int SetModifiedAndAccessedTimes(int fd, const JournalTimes& times);

// What one write does to one file.
struct JournalChange {
    QString path;
    platform::FileIdentity identity;
    // Capture-date copies before the write and as the write leaves them. A copy only in
    // after is one the write made; a copy only in before one it removed.
    std::vector<DateCopy> datesBefore;
    std::vector<DateCopy> datesAfter;
    bool changesDates = false;
    JournalTimes timesBefore;
    JournalTimes timesAfter;
    bool changesTimes = false;
    // Whether the run recorded that the write succeeded (a killed run may leave this false
    // for a write that was done all the same).
    bool done = false;
};

// A journal as read back.
struct JournalRun {
    QString id;        // the journal's name without its extension
    QString file;      // its path
    QDateTime started; // UTC
    QString action;
    QStringList options;
    std::vector<JournalChange> changes; // in the order the writes began
};

class RunJournal {
public:
    // Starts the journal of a new run; nullptr with the reason when it can't be made.
    [[nodiscard]] static std::unique_ptr<RunJournal>
    Begin(const QString& action, const QStringList& options, QString& error);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    [[nodiscard]] const QString& Id() const { return m_id; }

    // Ends the journal: a run that recorded no write, or only writes that ended without
    // touching their files, changed nothing, and its journal is removed. Whether the journal is
    // kept (so that the run can be taken back). Further records fail. The destructor ends a journal
    // not ended.
    bool End();

    // The journal of the run under way in this process, which every write records into;
    // null when none (previews, tests of the parts). Set before the workers start and
    // cleared after they end.
    [[nodiscard]] static RunJournal* Active();
    static void SetActive(RunJournal* journal);

    // Records a write that is about to begin (its intended after values included), durably.
    // False with the reason when it can't be recorded: the write must then not begin.
    [[nodiscard]] bool RecordBefore(const JournalChange& change, QString& error);
    // The same of several writes at once, with one wait for the disk; all or none.
    [[nodiscard]] bool RecordBefore(std::span<const JournalChange> changes, QString& error);
    // Records that the write of path succeeded, with the values the file now holds.
    void RecordDone(const JournalChange& change);
    // Records that the write of path begun last ended without touching the file (it failed
    // before anything reached it): the run changed nothing there, and the file is no longer
    // one of the run's.
    void RecordUnchanged(const JournalChange& change);

private:
    RunJournal(QString id, QString file, int fd)
        : m_id(std::move(id)), m_file(std::move(file)), m_fd(fd) {}
    // Appends whole lines (each ending in a line break), durably if asked.
    bool Append(const QByteArray& lines, QString& error, bool durable);

    QString m_id;
    QString m_file;
    int m_fd = -1;
    std::mutex m_lock;
    std::int64_t m_size = 0; // the bytes of whole lines written
    int m_open = 0;          // writes begun and not ended unchanged
    bool m_done = false;     // a write was recorded as done
    bool m_kept = true;
};

// The folder of the journals.
[[nodiscard]] QString JournalFolder();

// The lines of a journal as a run writes them (each without its line feed): the first line,
// which names the run, and the line of one write of kind "before", "done" or "unchanged".
[[nodiscard]] QByteArray JournalRunLine(const QDateTime& started, const QString& action,
                                        const QStringList& options);
[[nodiscard]] QByteArray JournalChangeLine(const char* kind, const JournalChange& change);
// A journal's text read back as ReadJournals reads each file (id and file left empty); nullopt
// without the first line of a run.
[[nodiscard]] std::optional<JournalRun> ParseJournal(const QByteArray& text);

// Every journal, oldest first; a line cut short by a kill is passed over, and a file without
// the first line of a run (none is left so, but a damaged one) is no run. A write that ended
// without touching its file is left out of the run's changes.
[[nodiscard]] std::vector<JournalRun> ReadJournals();

// How long journals are kept. Only runs that changed something count: every such run of the
// last keepDays days is kept; older ones go after maxAgeDays, or when more than maxCount
// newer such runs are kept. A run that recorded no write, or only writes that ended without
// touching their files (such as runs over files that are no photos), goes at once. The journal of a
// run under way is never touched.
struct JournalKeeping {
    int keepDays = 30;
    int maxAgeDays = 90;
    int maxCount = 200;
};
void PruneJournals(const JournalKeeping& keeping = {});
