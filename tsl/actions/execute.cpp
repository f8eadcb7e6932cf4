#include "execute.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "tsl/main/filedescriptor.h"
#include "tsl/main/filelistgrid.h"
#include "tsl/main/ownerui.h"

namespace {

using Lock = std::lock_guard<Generics::Threading::CriticalSection>;

constexpr auto PausePoll = std::chrono::milliseconds(100);
constexpr QStringView ProcessingFilesText = u"Processing files";
constexpr QStringView CancelActionQuestion = u"Are you sure you want to cancel the current action?";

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
    // The worker of the last run has cleared running as its last act; it may still be
    // leaving its thread.
    WaitForWorker();
    {
        Lock lock(m_lock);
        m_results.Clear();
        m_stop = false;
        m_paused = false;
        m_running = true;
    }
    try {
        m_worker = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        Lock lock(m_lock);
        m_running = false;
        return false;
    }
    return true;
}

bool CExecute::IsRunning() {
    Lock lock(m_lock);
    return m_running;
}

void CExecute::RequestStop() {
    Lock lock(m_lock);
    m_stop = true;
}

void CExecute::SetPaused(bool paused) {
    Lock lock(m_lock);
    m_paused = paused;
}

void CExecute::WaitForWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

const CFileDescriptor* CExecute::RecordAt(size_t index) {
    Lock lock(m_lock);
    if (!m_files || index >= m_files->size())
        return nullptr;
    return (*m_files)[index].get();
}

void CExecute::WorkerMain() {
    for (size_t row = 0;; ++row) {
        bool stop = false;
        for (;;) {
            {
                Lock lock(m_lock);
                stop = m_stop;
                if (stop || !m_paused)
                    break;
            }
            std::this_thread::sleep_for(PausePoll);
        }
        if (stop)
            break;
        std::unique_ptr<CFileDescriptor> copy;
        {
            Lock lock(m_lock);
            const CFileDescriptor* record = RecordAt(row);
            if (!record)
                break;
            copy = std::make_unique<CFileDescriptor>(*record);
        }
        const bool ok = ProcessFile(*copy);
        copy->ForgetMetadata();

        Lock lock(m_lock);
        copy->MarkProcessed(ok);
        // From here on the copy belongs to the results and to the user-interface thread.
        (void)m_results.AddDescriptor(std::move(copy));
        if (m_grid)
            m_grid->RefreshRow(static_cast<int>(row));
    }
    Lock lock(m_lock);
    m_running = false;
}

void RunWithProgress(CExecute& executor, IOwnerUi& owner, const QString& questionCaption) {
    const int count = executor.GetCount();
    // The window comes first: a run that started without one would go on unwatched.
    std::unique_ptr<IProgressWindow> progress = owner.ShowProgress(
        ProgressSpec{PleaseWaitCaption.toString(), ProcessingFilesText.toString(), false, count});
    if (!progress || !executor.Start())
        return;
    while (executor.IsRunning()) {
        if (progress->ConsumeCancel()) {
            executor.SetPaused(true);
            if (owner.AskYesNo(questionCaption, CancelActionQuestion.toString(),
                               QuestionIcon::Warning)) {
                executor.RequestStop();
                executor.WaitForWorker();
                break;
            }
            executor.SetPaused(false);
        }
        progress->SetPosition(executor.GetProcessedCount());
    }
    // The worker cleared running as its last act; let its thread end before returning.
    executor.WaitForWorker();
}
