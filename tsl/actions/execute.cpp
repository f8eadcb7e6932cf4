#include "execute.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "tsl/main/filedescriptor.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/main/ownerui.h"
#include "platform/fileaccess.h"
#include "platform/files.h"
#include "platform/syserror.h"

namespace {

using Lock = std::lock_guard<Generics::Threading::CriticalSection>;

constexpr QStringView ProcessingFilesText = u"Processing files";
constexpr QStringView CancelActionQuestion = u"Are you sure you want to cancel the current action?";
// The message of a later row of a file that an earlier row has already processed.
constexpr QStringView SameFileText = u"Same file as %1; not changed again.";
constexpr QStringView FolderNotChangedText = u"Folder: not changed.";
// A pipe, socket or device named like a photo: reading it could wait forever or act.
constexpr QStringView NotRegularFileText =
    u"Not a regular file (a pipe, socket or device): it is left as it is.";

} // namespace

CExecute::CExecute(const DisplayList* files) : m_files(files) {}

CExecute::~CExecute() {
    // Only reached during a run when the owner broke the rule above; then at least no
    // thread outlives the executor.
    RequestStop();
    WaitForWorker();
    IRowRefresh* grid = GetGrid();
    if (grid)
        grid->ExecutorDestroyed(this);
    m_listParent.reset();
}

bool CExecute::CanStart() {
    return false;
}

std::optional<QString> CExecute::StartRefusal() const {
    return std::nullopt;
}

std::optional<QByteArray> CExecute::ComputeNewDateText(CFileDescriptor&, QString& message) {
    message.clear();
    return std::nullopt;
}

ChangePreview CExecute::PreviewChange(CFileDescriptor& file) {
    ChangePreview preview;
    if (std::optional<QByteArray> text = ComputeNewDateText(file, preview.message)) {
        preview.outcome = FileOutcome::Succeeded;
        preview.newDate = std::move(*text);
    }
    return preview;
}

CVirtualFileListParent* CExecute::GetListParent() {
    if (!m_listParent)
        m_listParent = CreateFileListParent();
    return m_listParent.get();
}

void CExecute::ListParentDestroyed(const CVirtualFileListParent* parent) {
    // Deleted by someone else than this executor: forget it without deleting it again.
    if (m_listParent.get() == parent)
        (void)m_listParent.release();
}

void CExecute::SetGrid(IRowRefresh* grid) {
    Lock lock(m_lock);
    m_grid = grid;
}

IRowRefresh* CExecute::GetGrid() {
    Lock lock(m_lock);
    return m_grid;
}

int CExecute::GetCount() {
    Lock lock(m_lock);
    return m_files ? static_cast<int>(m_files->size()) : 0;
}

CFileDescriptor* CExecute::GetDescriptor(int index) {
    Lock lock(m_lock);
    if (!m_files || index < 0 || static_cast<size_t>(index) >= m_files->size())
        return nullptr;
    return (*m_files)[static_cast<size_t>(index)].get();
}

CFileDescriptor* CExecute::FindResult(const QString& path) {
    Lock lock(m_lock);
    return m_results.Find(path);
}

int CExecute::GetProcessedCount() {
    Lock lock(m_lock);
    return m_results.GetItemCount();
}

bool CExecute::Start() {
    {
        Lock lock(m_lock);
        if (m_running)
            return false;
    }
    // The workers of the last run have cleared running as their last act; they may still be
    // leaving their threads.
    WaitForWorker();
    int count = 0;
    {
        Lock lock(m_lock);
        m_results.Clear();
        for (std::unique_ptr<CFileDescriptor>& carried : m_carried)
            (void)m_results.AddDescriptor(std::move(carried));
        m_carried.clear();
        m_firstRowOfFile.clear();
        m_control.Reset();
        m_running = true;
        m_ran = true;
        m_nextRow = 0;
        count = m_workerCount;
        m_activeWorkers = count;
    }
    for (int worker = 0; worker < count; ++worker) {
        try {
            m_workers.emplace_back([this, worker] { WorkerMain(worker); });
        } catch (const std::system_error&) {
            // The workers that did start carry the run; with none, nothing runs.
            Lock lock(m_lock);
            m_activeWorkers -= count - worker;
            if (m_activeWorkers == 0) {
                m_running = false;
                return false;
            }
            break;
        }
    }
    return true;
}

void CExecute::CarryOver(std::vector<std::unique_ptr<CFileDescriptor>> results) {
    Lock lock(m_lock);
    m_carried = std::move(results);
}

void CExecute::SetWorkers(int count, WorkerScope scope) {
    Lock lock(m_lock);
    m_workerCount = std::max(1, count);
    m_workerScope = std::move(scope);
}

bool CExecute::IsRunning() {
    Lock lock(m_lock);
    return m_running;
}

void CExecute::WaitForWorker() {
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

bool CExecute::WaitForProgress(int timeoutMs) {
    const bool progressed = m_progressed.Wait(timeoutMs);
    // What a worker signals after this reset is seen by the next wait; what it signalled
    // before is in the counts the caller reads next.
    m_progressed.Set(false);
    return progressed;
}

bool CExecute::RunEnded() {
    Lock lock(m_lock);
    return m_ran && !m_running;
}

const CFileDescriptor* CExecute::RecordAt(size_t index) {
    Lock lock(m_lock);
    if (!m_files || index >= m_files->size())
        return nullptr;
    return (*m_files)[index].get();
}

std::optional<QString> CExecute::EarlierRowOfSameFile(const QString& path) {
    const std::optional<platform::FileIdentity> identity = platform::GetFileIdentity(path);
    if (!identity)
        return std::nullopt;
    const auto [first, isFirst] = m_firstRowOfFile.emplace(*identity, path);
    if (isFirst)
        return std::nullopt;
    return first->second;
}

void CExecute::PrepareRecords(std::span<CFileDescriptor* const>) {}

void CExecute::WorkerMain(int worker) {
    WorkerScope makeScope;
    {
        Lock lock(m_lock);
        makeScope = m_workerScope;
    }
    std::shared_ptr<void> scope = makeScope ? makeScope(worker) : nullptr;
    bool stop = false;
    while (!stop && m_control.Proceed()) {
        // The next records in list order, copied, each with the earlier row of its file if
        // it has one. Both under the lock, so that rows meet their files in list order
        // whichever worker takes them.
        std::vector<size_t> rows;
        std::vector<std::unique_ptr<CFileDescriptor>> copies;
        std::vector<std::optional<QString>> sameFileAs;
        {
            Lock lock(m_lock);
            for (const CFileDescriptor* record = nullptr;
                 copies.size() < ReadAhead && (record = RecordAt(m_nextRow)) != nullptr;
                 ++m_nextRow) {
                if (m_results.Find(record->GetPath())) {
                    // Carried over from the run this one continues: its file is the first
                    // row's, and is passed over.
                    if (!record->IsLeftAlone())
                        (void)EarlierRowOfSameFile(record->GetPath());
                    continue;
                }
                rows.push_back(m_nextRow);
                copies.push_back(std::make_unique<CFileDescriptor>(*record));
                // A link not followed is not its target's row, nor is a folder a file's.
                sameFileAs.push_back(
                    record->IsLeftAlone() ? std::nullopt : EarlierRowOfSameFile(record->GetPath()));
            }
        }
        if (copies.empty())
            break;
        // Only the first rows of their files are prepared: a later row is not written, and
        // neither is a folder, a link not followed or a file refused outright.
        std::vector<std::optional<QString>> refusals(copies.size());
        std::vector<CFileDescriptor*> batch;
        for (size_t i = 0; i < copies.size(); ++i) {
            if (sameFileAs[i] || copies[i]->IsLeftAlone())
                continue;
            refusals[i] = FileRefusal(*copies[i]);
            if (!refusals[i])
                batch.push_back(copies[i].get());
        }
        PrepareRecords(batch);

        for (size_t i = 0; i < copies.size(); ++i) {
            std::unique_ptr<CFileDescriptor>& copy = copies[i];
            // A record written ahead is reported whatever comes: its file has changed.
            if (!copy->HasOutcomeAhead() && i > 0 && (stop || !m_control.Proceed())) {
                stop = true;
                continue;
            }
            bool ok = false;
            if (copy->IsFolder()) {
                // No action changes folders: the row is listed so that the user sees what
                // the folder holds, and its outcome is neither a success nor a failure.
                copy->SetOutcome(FileOutcome::NotChanged);
                copy->SetMessage(FolderNotChangedMessage());
                ok = true;
            } else if (copy->IsLinkNotFollowed()) {
                copy->SetOutcome(FileOutcome::NotChanged);
                copy->SetMessage(LinkNotFollowedMessage(copy->LinkTarget()));
                ok = true;
            } else if (sameFileAs[i]) {
                // The file was changed through its first row: nothing failed here.
                copy->SetOutcome(FileOutcome::NotChanged);
                copy->SetMessage(SameFileMessage(*sameFileAs[i]));
                ok = true;
            } else if (refusals[i]) {
                copy->SetMessage(*refusals[i]);
            } else {
                ok = ProcessFile(*copy);
                copy->ForgetMetadata();
            }

            Lock lock(m_lock);
            copy->MarkProcessed(ok);
            // From here on the copy belongs to the results and to the user-interface thread.
            (void)m_results.AddDescriptor(std::move(copy));
            if (m_grid)
                m_grid->RefreshRow(static_cast<int>(rows[i]));
            m_progressed.Set(true);
        }
    }
    scope.reset();
    Lock lock(m_lock);
    if (--m_activeWorkers == 0)
        m_running = false;
    m_progressed.Set(true);
}

QString SameFileMessage(const QString& earlierPath) {
    return SameFileText.toString().arg(earlierPath);
}

QString FolderNotChangedMessage() {
    return FolderNotChangedText.toString();
}

std::optional<QString> FileRefusal(const CFileDescriptor& record) {
    const std::optional<platform::FileAttributes> attributes =
        platform::GetFileAttributes(record.GetPath());
    if (!attributes) {
        // A path longer than the system takes can't be opened by anyone: saying so beats
        // the failure of whatever tried it first.
        if (errno == ENAMETOOLONG)
            return platform::SystemErrorText(ENAMETOOLONG);
        return std::nullopt;
    }
    if (attributes->special)
        return NotRegularFileText.toString();
    // Every action reads the file (its capture date, or ExifTool reading it to write it anew):
    // a file that can't be read says why, not what reading it then failed to find.
    if (const int error = platform::ReadAccessError(record.GetPath());
        error != 0 && error != ENOENT)
        return platform::SystemErrorText(error);
    return std::nullopt;
}

std::optional<QString> WriteRefusal(const CFileDescriptor& record) {
    if (const int error = platform::WriteAccessError(record.GetPath());
        error != 0 && error != ENOENT)
        return platform::SystemErrorText(error);
    return std::nullopt;
}

void RunWithProgress(CExecute& executor, IOwnerUi& owner, const QString& questionCaption) {
    const int count = executor.GetCount();
    // The window comes first: a run that started without one would go on unwatched.
    std::unique_ptr<IProgressWindow> progress = owner.ShowProgress(
        ProgressSpec{PleaseWaitCaption.toString(), ProcessingFilesText.toString(), false, count});
    if (!progress || !executor.Start())
        return;
    while (executor.IsRunning()) {
        if (progress->ConsumeCancel() && executor.Control().ConfirmStop([&] {
                return owner.AskYesNo(questionCaption, CancelActionQuestion.toString(),
                                      QuestionIcon::Warning);
            })) {
            executor.WaitForWorker();
            break;
        }
        progress->SetPosition(executor.GetProcessedCount());
        // Not a spin: the processor is left to the worker until it has news or the window
        // may have (a press of Cancel is seen within ProgressWaitMs).
        executor.WaitForProgress(ProgressWaitMs);
    }
    // The worker cleared running as its last act; let its thread end before returning.
    executor.WaitForWorker();
    progress->SetPosition(executor.GetProcessedCount());
}

RunAccount AccountOfRun(CExecute& executor) {
    RunAccount account;
    account.stopped = executor.StopRequested();
    const int count = executor.GetCount();
    for (int row = 0; row < count; ++row) {
        const CFileDescriptor* listed = executor.GetDescriptor(row);
        const CFileDescriptor* result = listed ? executor.FindResult(listed->GetPath()) : nullptr;
        if (!result || !result->IsProcessed()) {
            ++account.notProcessed;
            continue;
        }
        switch (result->Outcome()) {
        case FileOutcome::Succeeded:
            ++account.changed;
            break;
        case FileOutcome::Partly:
            ++account.changed;
            ++account.partly;
            break;
        case FileOutcome::NotChanged:
            ++account.unchanged;
            break;
        case FileOutcome::Failed:
            ++account.failed;
            account.failedPaths.push_back(result->GetPath());
            break;
        }
    }
    return account;
}

QString RunAccountText(const RunAccount& account) {
    const QString changed =
        account.partly
            ? QStringLiteral("%1 changed (%2 partly)").arg(account.changed).arg(account.partly)
            : QStringLiteral("%1 changed").arg(account.changed);
    return QStringLiteral("%1: %2, %3 failed, %4 left unchanged, %5 not processed")
        .arg(account.stopped ? QStringLiteral("Stopped") : QStringLiteral("Done"), changed)
        .arg(account.failed)
        .arg(account.unchanged)
        .arg(account.notProcessed);
}
