#include "filecollection.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "platform/privatefolder.h"
#include "tsl/main/ownerui.h"

namespace {

using Lock = std::lock_guard<Generics::Threading::CriticalSection>;

constexpr auto ProgressDelay = std::chrono::milliseconds(500);
// How long the user-interface thread waits for the loader between two looks at the
// progress window; short enough that Cancel and drawing stay responsive.
constexpr auto PumpInterval = std::chrono::milliseconds(15);

constexpr QStringView LoadingFilesText = u"Loading files";
constexpr QStringView CancelLoadingQuestion =
    u"Are you sure you want to cancel loading of the files?";

constexpr QChar Separator = QLatin1Char('/');

constexpr QStringView LinkNotFollowedText = u"Link not followed: %1";

// True when path lies at or below folder: the same text, or the folder followed by the
// separator and more.
bool IsAtOrBelow(const QString& path, const QString& folder) {
    if (!path.startsWith(folder))
        return false;
    return path.size() == folder.size() || folder.endsWith(Separator) ||
           path.at(folder.size()) == Separator;
}

} // namespace

// The identities of the folders entered during one expansion. Each folder is entered once,
// however many paths lead to it (links followed, bind mounts, an item below another item): a
// link back into a folder being walked ends there, and a lattice of folders that link to one
// another twice over is listed once, not once per path through it. Tessel's own state folder
// is never entered: it holds the journals and the new versions of photos being written.
class CFileCollection::Walk {
public:
    Walk() : m_state(platform::GetFolderIdentity(platform::StateFolder())) {}
    // True when the folder is entered now for the first time; false when it was entered
    // before or is the state folder. A folder reached otherwise than from its parent (an
    // item, a link followed) is not entered either when it lies inside the state folder.
    bool Enter(const platform::WalkFolder& folder, bool fromParent) {
        if (IsStateFolder(folder.Identity()) ||
            (!fromParent && m_state && folder.IsAtOrBelow(*m_state)))
            return false;
        return m_entered.insert(folder.Identity()).second;
    }
    [[nodiscard]] bool IsStateFolder(const platform::FolderIdentity& folder) const {
        return m_state && folder == *m_state;
    }

private:
    std::optional<platform::FolderIdentity> m_state;
    std::set<platform::FolderIdentity> m_entered;
};

QString LinkNotFollowedMessage(const QString& target) {
    // A link whose text can't be read still says what it is.
    return target.isEmpty() ? QStringLiteral("Link not followed.")
                            : LinkNotFollowedText.toString().arg(target);
}

CFileCollection::~CFileCollection() {
    m_control.RequestStop();
    if (m_loaderThread.joinable())
        m_loaderThread.join();
}

void CFileCollection::ReleaseDisplayList() {
    Lock lock(m_lock);
    m_displayList.reset();
}

void CFileCollection::StopExpansion() {
    // Never true on the loader thread: an expansion adds no paths.
    bool expanding = false;
    {
        Lock lock(m_lock);
        expanding = m_expanding;
        if (expanding)
            m_control.RequestStop();
    }
    if (expanding && m_loaderThread.joinable())
        m_loaderThread.join();
}

bool CFileCollection::AddPath(const QString& given) {
    // "/photos//2014/../2015/a.jpg" from a file manager is "/photos/2015/a.jpg".
    const QString path = platform::CleanPath(given);
    ReleaseDisplayList();
    StopExpansion();
    Lock lock(m_lock);
    if (m_items.contains(path))
        return false;
    auto record = std::make_unique<CFileDescriptor>(path);
    const auto attributes = platform::GetFileAttributes(path);
    record->SetIsFolder(attributes && attributes->directory);
    m_items.emplace(path, std::move(record));
    return true;
}

bool CFileCollection::AddDescriptor(std::unique_ptr<CFileDescriptor> record) {
    if (!record)
        return false;
    ReleaseDisplayList();
    StopExpansion();
    Lock lock(m_lock);
    const QString path = record->GetPath();
    if (m_items.contains(path))
        return false;
    m_excluded.erase(path);
    m_items.emplace(path, std::move(record));
    return true;
}

void CFileCollection::RemoveRows(std::span<const int> rows) {
    Lock lock(m_lock);
    std::vector<QString> paths;
    if (m_displayList) {
        paths.reserve(rows.size());
        for (const int row : rows) {
            if (row >= 0 && static_cast<size_t>(row) < m_displayList->size())
                paths.push_back((*m_displayList)[static_cast<size_t>(row)]->GetPath());
        }
    }
    for (const QString& path : paths) {
        const auto item = m_items.find(path);
        if (item == m_items.end()) {
            m_excluded.insert(path);
            continue;
        }
        const bool wasFolder = item->second->IsFolder();
        m_items.erase(item);
        if (!wasFolder)
            continue;
        // Exclusions below the removed folder are forgotten, so adding the folder again
        // brings all of it back. The set is ordered, so they follow the folder's own text.
        for (auto it = m_excluded.lower_bound(path);
             it != m_excluded.end() && it->startsWith(path);) {
            if (IsAtOrBelow(*it, path))
                it = m_excluded.erase(it);
            else
                ++it;
        }
    }
    m_displayList.reset();
}

void CFileCollection::Clear() {
    StopExpansion();
    Lock lock(m_lock);
    m_displayList.reset();
    m_buildingList.reset();
    m_buildingSet.reset();
    m_items.clear();
    m_excluded.clear();
}

CFileDescriptor* CFileCollection::Find(const QString& path) {
    Lock lock(m_lock);
    const auto item = m_items.find(path);
    return item == m_items.end() ? nullptr : item->second.get();
}

int CFileCollection::GetItemCount() {
    Lock lock(m_lock);
    return static_cast<int>(m_items.size());
}

void CFileCollection::LoadPaths(const QStringList& paths, IOwnerUi* owner) {
    m_pendingPaths = &paths;
    RunLoader(LoadKind::Paths, owner);
    m_pendingPaths = nullptr;
}

void CFileCollection::LoadDrop(DropList drop, IOwnerUi* owner) {
    m_pendingDrop = std::move(drop);
    RunLoader(LoadKind::Drop, owner);
    // Normally the loader has released the drop already; not when it could not start.
    m_pendingDrop.reset();
}

void CFileCollection::Rebuild(bool includeFiles, bool includeFolders, bool includeSubfolders,
                              IOwnerUi* owner) {
    if (GetItemCount() == 0)
        return;
    StopExpansion();
    m_includeFiles = includeFiles;
    m_includeFolders = includeFolders;
    m_includeSubfolders = includeSubfolders;
    m_followLinks = m_followLinksAsked;
    RunLoader(LoadKind::Expand, owner);
}

bool& CFileCollection::RunningFlag(LoadKind kind) {
    switch (kind) {
    case LoadKind::Paths:
        return m_loadingPaths;
    case LoadKind::Drop:
        return m_loadingDrop;
    case LoadKind::Expand:
        break;
    }
    return m_expanding;
}

void CFileCollection::RunLoader(LoadKind kind, IOwnerUi* owner) {
    // A finished loader of an earlier load may still have to be joined.
    if (m_loaderThread.joinable())
        m_loaderThread.join();
    {
        Lock lock(m_lock);
        m_control.Reset();
        // Set before the thread starts, so a loader that ends at once is never taken for a
        // running one.
        RunningFlag(kind) = true;
    }
    try {
        m_loaderThread = std::thread([this, kind] { LoaderMain(kind); });
    } catch (const std::system_error&) {
        Lock lock(m_lock);
        RunningFlag(kind) = false;
        return;
    }

    std::unique_lock<Generics::Threading::CriticalSection> lock(m_lock);
    const auto ended = [&] { return !RunningFlag(kind); };
    if (!m_loaderEnded.wait_for(lock, ProgressDelay, ended) && owner) {
        lock.unlock();
        std::unique_ptr<IProgressWindow> progress = owner->ShowProgress(
            ProgressSpec{PleaseWaitCaption.toString(), LoadingFilesText.toString(), true, 0});
        lock.lock();
        while (progress && !ended()) {
            lock.unlock();
            progress->PumpEvents();
            // The loader waits while the user answers.
            if (progress->ConsumeCancel() && m_control.ConfirmStop([&] {
                    return owner->AskYesNo(QString(), CancelLoadingQuestion.toString(),
                                           QuestionIcon::Question);
                })) {
                lock.lock();
                break;
            }
            lock.lock();
            m_loaderEnded.wait_for(lock, PumpInterval, ended);
        }
        lock.unlock();
        progress.reset();
    } else {
        lock.unlock();
    }
    m_loaderThread.join();
}

void CFileCollection::LoaderMain(LoadKind kind) {
    int step = 0;
    switch (kind) {
    case LoadKind::Paths:
        LoadPendingPaths(step);
        break;
    case LoadKind::Drop:
        LoadPendingDrop(step);
        break;
    case LoadKind::Expand:
        Expand(step);
        break;
    }
    {
        Lock lock(m_lock);
        RunningFlag(kind) = false;
    }
    m_loaderEnded.notify_all();
}

bool CFileCollection::NextStep(int& step) {
    if (!m_control.Proceed([&] {
            if (m_observer)
                m_observer->WhilePaused(step);
        }))
        return false;
    if (m_observer)
        m_observer->BeforeStep(step);
    ++step;
    return true;
}

void CFileCollection::LoadPendingPaths(int& step) {
    if (!m_pendingPaths)
        return;
    for (const QString& path : *m_pendingPaths) {
        if (!NextStep(step))
            return;
        AddPath(path);
    }
}

void CFileCollection::LoadPendingDrop(int& step) {
    if (m_pendingDrop) {
        const int count = m_pendingDrop->Count();
        for (int i = 0; i < count; ++i) {
            if (!NextStep(step))
                break;
            AddPath(m_pendingDrop->PathAt(i));
        }
        m_pendingDrop->Release();
    }
}

CFileCollection::ItemPlan CFileCollection::PlanFor(const QString& item) const {
    ItemPlan plan;
    // An item above this one: a text before one of its separators (with or without it).
    for (qsizetype i = item.indexOf(Separator); i >= 0 && !plan.check;
         i = item.indexOf(Separator, i + 1)) {
        plan.check = (i > 0 && m_items.contains(item.left(i))) ||
                     (i + 1 < item.size() && m_items.contains(item.left(i + 1)));
    }
    // The items below this one follow one another from the first text beginning with it.
    const QString below = item.endsWith(Separator) ? item : item + Separator;
    auto next = m_items.lower_bound(below);
    if (next != m_items.end() && next->first == item)
        ++next;
    plan.record = next != m_items.end() && next->first.startsWith(below);
    return plan;
}

void CFileCollection::AppendBuilding(std::unique_ptr<CFileDescriptor> record,
                                     const ItemPlan& plan) {
    Lock lock(m_lock);
    if (plan.check && m_buildingSet->contains(record->GetPath()))
        return;
    if (plan.record)
        m_buildingSet->insert(record->GetPath());
    m_buildingList->push_back(std::move(record));
}

void CFileCollection::Expand(int& step) {
    {
        Lock lock(m_lock);
        m_buildingList = std::make_unique<DisplayList>();
        m_buildingSet = std::make_unique<PathSet>();
    }
    Walk walk;
    std::optional<QString> previous;
    for (;;) {
        if (!NextStep(step))
            break;
        // The next item after the previous one, found again under the lock at each step.
        std::unique_ptr<CFileDescriptor> copy;
        bool isFolder = false;
        ItemPlan plan;
        {
            Lock lock(m_lock);
            const auto item = previous ? m_items.upper_bound(*previous) : m_items.begin();
            if (item == m_items.end())
                break;
            previous = item->first;
            isFolder = item->second->IsFolder();
            plan = PlanFor(item->first);
            if (isFolder ? m_includeFolders : m_includeFiles)
                copy = std::make_unique<CFileDescriptor>(*item->second);
        }
        if (copy)
            AppendBuilding(std::move(copy), plan);
        if (isFolder && m_includeSubfolders) {
            // An item is taken where it leads, through links too.
            int error = 0;
            const std::optional<platform::WalkFolder> folder =
                platform::WalkFolder::Open(*previous, error);
            if (folder && walk.Enter(*folder, false))
                EnumerateFolder(*folder, *previous, plan, walk, step);
        }
    }

    Lock lock(m_lock);
    if (!m_control.StopRequested()) {
        m_displayList = std::move(m_buildingList);
        m_buildingSet.reset();
    }
}

void CFileCollection::AppendLinkNotFollowed(const platform::WalkFolder& folder, const QString& name,
                                            const QString& path, const ItemPlan& plan) {
    // Shown where what it leads to would have been: a link to a folder always (the folder
    // would have been entered), any other where files are shown.
    if (!m_includeFiles && !folder.LeadsToFolder(name))
        return;
    const QString target = folder.LinkText(name).value_or(QString());
    auto record = std::make_unique<CFileDescriptor>(path);
    record->SetLinkNotFollowed(target);
    record->SetMessage(LinkNotFollowedMessage(target));
    AppendBuilding(std::move(record), plan);
}

void CFileCollection::EnumerateFolder(const platform::WalkFolder& folder, const QString& path,
                                      const ItemPlan& plan, Walk& walk, int& step) {
    const QString dir = path.endsWith(Separator) ? path : path + Separator;
    int error = 0;
    const std::optional<std::vector<platform::WalkEntry>> entries = folder.List(error);
    if (!entries)
        return;
    for (const platform::WalkEntry& entry : *entries) {
        if (!NextStep(step))
            break;
        const QString full = dir + entry.name;
        {
            Lock lock(m_lock);
            if (m_excluded.contains(full))
                continue;
        }
        // Subfolders are opened through this folder, never through their paths: a folder
        // replaced by a link since it was listed is not followed.
        std::optional<platform::WalkFolder> child;
        bool isDirectory = false;
        bool fromParent = true;
        switch (entry.kind) {
        case platform::EntryKind::Folder:
            isDirectory = true;
            child = folder.OpenChild(entry.name, false, error);
            break;
        case platform::EntryKind::Link:
            if (!m_followLinks) {
                AppendLinkNotFollowed(folder, entry.name, full, plan);
                continue;
            }
            isDirectory = folder.LeadsToFolder(entry.name);
            if (isDirectory)
                child = folder.OpenChild(entry.name, true, error);
            fromParent = false;
            break;
        case platform::EntryKind::Other:
            break;
        }
        if (isDirectory) {
            if (child && walk.IsStateFolder(child->Identity()))
                continue;
            if (m_includeFolders) {
                // Marked, so that a run knows the row for a folder without looking again.
                auto folderRecord = std::make_unique<CFileDescriptor>(full);
                folderRecord->SetIsFolder(true);
                AppendBuilding(std::move(folderRecord), plan);
            }
            // Its contents follow right after its own place in the list.
            if (m_includeSubfolders && child && walk.Enter(*child, fromParent))
                EnumerateFolder(*child, full, plan, walk, step);
        } else if (m_includeFiles) {
            AppendBuilding(std::make_unique<CFileDescriptor>(full), plan);
        }
    }
}
