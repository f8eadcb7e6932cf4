#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/files.h"
#include "platform/oledatetime.h"
#include "tsl/main/filecollection.h"
#include "tsl/actions/virtualfilelistparent.h"
#include "tsl/metadata/threading.h"

class CFileDescriptor;
class IOwnerUi;
class IRowRefresh;

// What a run would do to one file, worked out without writing it.
struct ChangePreview {
    FileOutcome outcome = FileOutcome::Failed; // Succeeded, Partly or Failed
    // The new date: the capture-date text that would be written ("2014:07:04 10:00:00"), or
    // the local date that the file's times would be set to; none where the file would fail.
    std::variant<std::monostate, QByteArray, COleDateTime> newDate;
    // Why the file would fail, or what a partial change would leave as it is.
    QString message;
};

// The base of the action executors. An executor is made over the collection's current
// display list with the action's options copied into it. Start runs a worker thread that,
// for each listed record in order, makes a fresh copy, runs ProcessFile on the copy, forgets
// the copy's cached metadata, marks it processed and publishes it into the result set
// (keyed by path), then asks the bound grid to redraw that row. The display list itself is
// never modified by a run.
//
// Threads: everything but ProcessFile is called on the user-interface thread; ProcessFile
// runs on the worker. The user-interface thread learns of the end of a run by polling
// IsRunning; the worker stops only cooperatively, looking at the run's control (stop and
// paused, see RunControl) before each record. The record in progress always
// completes. A worker takes up to ReadAhead records at a time and lets PrepareRecords see
// their copies first; the copies a stop leaves behind are dropped unprocessed, but for those
// that PrepareRecords already wrote (they carry an outcome ahead), which are reported.
//
// Lock: one re-entrant lock guards running, the reading of the display list (its size and
// elements), the result set and the grid pointer; stop and paused are the run control's, whose
// own lock comes after every other. Lock order: this executor's lock before the result set's
// own lock, never the reverse. The worker holds the lock only
// for its flag reads, the taking of its next records (with one look at each record's file,
// to tell the files apart in list order), the publishing of one copy and the row-refresh
// request (so IRowRefresh::RefreshRow is called with this lock held and must only hand the
// row over); never while ProcessFile runs.
//
// Folders: no action changes a folder. A folder row (a record with the folder flag) never
// reaches PrepareRecords or ProcessFile; it is marked processed with the outcome NotChanged
// and the message "Folder: not changed.", which is no failure.
//
// Links not followed: a row of a link that the collection met inside a folder and did not
// follow is marked processed with the outcome NotChanged and the message "Link not followed:
// <target>", and never reaches PrepareRecords or ProcessFile.
//
// One file, one change: a run changes a file at most once, however many rows lead to it (a
// link and its target, hard links, a bind mount: the same device and inode). The first row
// of a file in list order is processed; every later row of it is marked processed with the
// outcome NotChanged (no failure: the file was changed through its first row) and the
// message "Same file as <first row's path>; not changed again.", and never reaches
// PrepareRecords or ProcessFile. A row whose file can't be looked at is processed as usual
// (ProcessFile tells why it fails).
//
// Files refused outright (FileRefusal: a path too long for the system, a pipe, socket or
// device) fail with that reason without reaching PrepareRecords or ProcessFile.
//
// Workers: a run has one worker unless SetWorkers asks for more. With several, each worker
// takes the next records in list order when it is free, so records finish out of order (the
// result set is keyed by path); pause and stop act before each worker's next record, and
// every record in progress completes. Records are handed out in list order under the lock,
// and the files are told apart right then, so the first row of a file is the one processed
// whichever worker takes it, and no two workers ever hold the same file. ProcessFile then
// runs on several threads at once and must only touch its own record and thread-safe services.
//
// Lifetime: the display list must outlive the executor or be replaced only after the
// executor is gone (the main dialog makes a new executor after every change of the list).
// An executor is destroyed only when it is not running; a subclass whose destructor may
// meet a run must stop it first (RequestStop, WaitForWorker), since its ProcessFile is gone
// before this base's destructor runs.
class CExecute {
public:
    using DisplayList = CFileCollection::DisplayList;

    explicit CExecute(const DisplayList* files);
    virtual ~CExecute();
    CExecute(const CExecute&) = delete;
    CExecute& operator=(const CExecute&) = delete;

    // Runs the action on one worker copy; true on success. On failure the reason is left in
    // the record's message. Worker thread: no widgets.
    [[nodiscard]] virtual bool ProcessFile(CFileDescriptor& record) = 0;
    // Called on a worker with the copies it is about to process, in list order, before the
    // first of them: a chance to fill what the copies cache (their capture dates, say) in
    // fewer requests. Whatever it fills must still hold when each copy's turn comes, or be
    // checked then. Worker thread. The default does nothing.
    virtual void PrepareRecords(std::span<CFileDescriptor* const> records);
    // A new adapter bound to this executor.
    [[nodiscard]] virtual std::unique_ptr<CVirtualFileListParent> CreateFileListParent() = 0;
    // Whether a run may start; may ask the user. An action without its own check never runs.
    [[nodiscard]] virtual bool CanStart();
    // The action's own reason not to start with its options (such as an invalid date), which
    // CanStart shows before any question about risks; nullopt when the options are fine, as
    // the default has it. Any thread.
    [[nodiscard]] virtual std::optional<QString> StartRefusal() const;
    // The capture-date text a run would write into the record's file with this executor's
    // options, computed as the run computes it, or nullopt with the reason in message (empty
    // for an action that writes no capture date, which the default is). Reads the record's
    // capture date when the action needs it. Any one thread at a time.
    [[nodiscard]] virtual std::optional<QByteArray> ComputeNewDateText(CFileDescriptor& file,
                                                                       QString& message);
    // What a run with this executor's options would do to the record's file, computed as the
    // run computes it, without writing. The default previews the capture-date text of
    // ComputeNewDateText. Reads the record's capture date when the action needs it. Any one
    // thread at a time.
    [[nodiscard]] virtual ChangePreview PreviewChange(CFileDescriptor& file);

    // An executor of the same action with the panel's options as they are now, made after
    // this one to show what a run would write; it is never started. Its options replace
    // this executor's in NewDateSource, while this executor's files and results stay.
    // User-interface thread, not during a run.
    void SetPreview(std::unique_ptr<CExecute> preview) { m_preview = std::move(preview); }
    // The executor whose options the "New date" column shows: the preview when there is one.
    [[nodiscard]] CExecute& NewDateSource() { return m_preview ? *m_preview : *this; }

    // The adapter, created on first request.
    [[nodiscard]] CVirtualFileListParent* GetListParent();
    // Called by the adapter's destructor.
    void ListParentDestroyed(const CVirtualFileListParent* parent);

    // The grid that shows this executor's files; set and cleared by the grid.
    void SetGrid(IRowRefresh* grid);
    [[nodiscard]] IRowRefresh* GetGrid();

    // The number of listed records; 0 without a list.
    [[nodiscard]] int GetCount();
    // The listed record at index, or null when the index is out of range.
    [[nodiscard]] CFileDescriptor* GetDescriptor(int index);
    // The processed copy for the path, or null. Valid until the next Start or destruction.
    [[nodiscard]] CFileDescriptor* FindResult(const QString& path);
    // The number of processed copies (this lock, then the result set's).
    [[nodiscard]] int GetProcessedCount();

    // Empties the results and starts a run. False when a run is going on, or when the
    // worker thread can't be started (then nothing runs).
    [[nodiscard]] bool Start();
    // Results of an earlier run of the same action over some of these files (processed
    // copies, keyed by their paths), taken as the next run's own: that Start keeps them, its
    // workers pass over their rows, and a later row of one of their files is that file's
    // second row (not changed again). The continuation of a stopped run. Consumed by the next
    // Start. User-interface thread, between runs.
    void CarryOver(std::vector<std::unique_ptr<CFileDescriptor>> results);
    [[nodiscard]] bool IsRunning();
    // The run's stop and pause; Start resets them.
    [[nodiscard]] Generics::Threading::RunControl& Control() { return m_control; }
    void RequestStop() { m_control.RequestStop(); }
    void SetPaused(bool paused) { m_control.SetPaused(paused); }
    // Waits without time limit until the workers of the last run have ended.
    void WaitForWorker();
    // Waits at most timeoutMs until a worker published a record or the run ended since the
    // last call, and forgets that it did; true when one did. User-interface thread.
    bool WaitForProgress(int timeoutMs);
    // Whether a run was started on this executor and has ended; its results then tell which
    // rows it processed, and a row without a result was never reached.
    [[nodiscard]] bool RunEnded();
    // Whether the last run was asked to stop (RequestStop) before it ended.
    [[nodiscard]] bool StopRequested() const { return m_control.StopRequested(); }

    // Made on each worker thread before its first record and destroyed on it after its last:
    // per-worker services, such as an ExifTool of the worker's own. Worker 0 is the first.
    using WorkerScope = std::function<std::shared_ptr<void>(int worker)>;
    // The number of workers of the next runs (at least 1) and their scope. User-interface
    // thread, between runs.
    void SetWorkers(int count, WorkerScope scope = {});

    // How many records a worker takes at once and hands to PrepareRecords.
    static constexpr size_t ReadAhead = 16;

private:
    void WorkerMain(int worker);
    // The path of an earlier row of the same file, or nullopt when this row is the first of
    // its file (or its file can't be looked at). Rows must come in list order. Under m_lock.
    [[nodiscard]] std::optional<QString> EarlierRowOfSameFile(const QString& path);
    // The record at index under the lock; null past the end.
    [[nodiscard]] const CFileDescriptor* RecordAt(size_t index);

    const DisplayList* m_files;
    CFileCollection m_results;
    std::unique_ptr<CVirtualFileListParent> m_listParent;
    IRowRefresh* m_grid = nullptr;
    std::vector<std::thread> m_workers;
    int m_workerCount = 1;
    WorkerScope m_workerScope;
    Generics::Threading::CriticalSection m_lock;
    Generics::Threading::RunControl m_control;
    bool m_running = false;
    bool m_ran = false;      // a run was started
    size_t m_nextRow = 0;    // the next record to hand out, under m_lock
    int m_activeWorkers = 0; // under m_lock; the last one to leave clears running
    // The path of the first row of each file handed out in this run, under m_lock.
    std::map<platform::FileIdentity, QString> m_firstRowOfFile;
    // Set by a worker when it published a record or ended; reset by WaitForProgress.
    Generics::Threading::Event m_progressed;
    std::unique_ptr<CExecute> m_preview;
    std::vector<std::unique_ptr<CFileDescriptor>> m_carried;
};

// The message of a row whose file an earlier row of the run, at earlierPath, has processed.
[[nodiscard]] QString SameFileMessage(const QString& earlierPath);
// The message of a folder row: "Folder: not changed.".
[[nodiscard]] QString FolderNotChangedMessage();

// Why a run does not even try the record's file, whatever the action: a path longer than the
// system takes ("File name too long"), a pipe, socket or device ("Not a regular file..."), or
// a file that can't be read ("Permission denied").
// nullopt otherwise, also for a file that can't be looked at for another reason (the action
// then says why). Any thread.
[[nodiscard]] std::optional<QString> FileRefusal(const CFileDescriptor& record);
// Why the record's file could not be written now: read-only media, no write permission, an
// immutable file (the system's text, which the run would fail with). For the previews, which
// must not promise a write that would fail; nullopt when it could be written, and for a file
// that is gone (the action's own preview says so). Any thread.
[[nodiscard]] std::optional<QString> WriteRefusal(const CFileDescriptor& record);

// The change run of "Perform Changes" once the executor may start and has files: a progress
// window "Please wait..." / "Processing files" over 0..count, Start, then until the worker
// ends the position follows the processed count; Cancel pauses the worker and asks
// "Are you sure you want to cancel the current action?" (questionCaption is the caption of
// that question): Yes stops after the file in progress and waits for the worker, No resumes.
// Between passes it waits for the worker (at most ProgressWaitMs, so that window events,
// Cancel among them, are seen within that time) instead of spinning.
// Returns without starting when the progress window can't be created or Start refuses;
// returns only when no worker runs. User-interface thread.
void RunWithProgress(CExecute& executor, IOwnerUi& owner, const QString& questionCaption);
inline constexpr int ProgressWaitMs = 20;

// What a run came to, row by row: changed (partly included), failed, left unchanged (an
// entry the action does not change, such as a folder) and not processed (a stopped run
// never reached it, or the run is still going on), and the paths of the failed rows.
struct RunAccount {
    int changed = 0;
    int partly = 0; // of changed: some of what was asked could not be done
    int failed = 0;
    int unchanged = 0;
    int notProcessed = 0;
    bool stopped = false;
    QStringList failedPaths;
};
// The account of the executor's last run. User-interface thread.
[[nodiscard]] RunAccount AccountOfRun(CExecute& executor);
// The account in words: "12 changed, 3 failed, 1 left unchanged, 84 not processed", after
// "Stopped:" or "Done:", with the files partly done named in brackets.
[[nodiscard]] QString RunAccountText(const RunAccount& account);
