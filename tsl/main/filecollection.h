#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>
#include <QStringView>

#include "platform/folderwalk.h"
#include "tsl/main/droplist.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/metadata/threading.h"

class IOwnerUi;

// The message of the row of a link that a walk met and did not follow: "Link not followed:
// <where it leads>".
[[nodiscard]] QString LinkNotFollowedMessage(const QString& target);

// The caption of the progress windows of loading and of the change run.
inline constexpr QStringView PleaseWaitCaption = u"Please wait...";

// Watches a loader thread at its steps; tests use it to hold a load at a known step.
// Called on the loader thread, without the collection's lock.
class ILoaderObserver {
public:
    virtual ~ILoaderObserver() = default;
    // The loader is about to do step number step (0, 1, ...) of the current load.
    virtual void BeforeStep(int step) = 0;
    // The loader is paused before step number step; called once per look (at least every
    // RunControl::PausePoll).
    virtual void WhilePaused(int step) = 0;
};

// What the user put on the list, and the display list made from it.
//
// items: the added paths, each with its own record. excluded: removed rows that are not
// items. The display list: the items expanded with the options Files, Folders and
// Subfolders (Rebuild); its index is the grid's row and the executor's file index. Every
// map and set orders paths by UTF-16 code units (QString's operator<), case-sensitive.
//
// Threads: every public operation is called on the user-interface thread; LoadPaths,
// LoadDrop and Rebuild run their work on one loader thread at a time and return only when
// it has ended (they show a progress window through IOwnerUi when it takes longer than
// 500 ms). The loader takes the lock for each flag read and inside each step's own change,
// never across a whole load.
//
// Lock: one re-entrant lock guards the three running flags, items, excluded, the display
// list with its set and the list being built; cancel and paused are the loader's run
// control's (see RunControl), whose own lock comes after this one. The options and
// the pending paths or drop are written before the loader starts and only read by it.
// When the collection serves as an executor's result set, the executor's lock is taken
// before this one, never after.
//
// Callers' rule: nothing may read the display list or its records while AddPath,
// AddDescriptor, RemoveRows, Clear, LoadPaths, LoadDrop or Rebuild run, since they release
// or replace it; GetDisplayList's pointer is valid until the next of these calls.
class CFileCollection {
public:
    using DisplayList = std::vector<std::unique_ptr<CFileDescriptor>>;

    CFileCollection() = default;
    ~CFileCollection(); // stops a loader that still runs
    CFileCollection(const CFileCollection&) = delete;
    CFileCollection& operator=(const CFileCollection&) = delete;

    // Adds one path as an item (a folder item when its attributes say so); false when it is
    // already an item. The path is cleaned first (platform::CleanPath: no "//", "." or
    // ".."), so the item, its rows and Find use the cleaned text. Releases the display list.
    bool AddPath(const QString& path);
    // Adds the record as the item for its path and takes it; false (the record is then
    // deleted) when the path is already an item. Releases the display list.
    bool AddDescriptor(std::unique_ptr<CFileDescriptor> record);
    // Removes the display-list rows: an item is deleted (a folder item forgets the
    // exclusions below it), any other path is excluded. Releases the display list.
    void RemoveRows(std::span<const int> rows);
    void Clear();

    // Add the paths on the loader thread, with a progress window owned by owner when it
    // takes long; owner may be null (no window, no cancel). Return when the loader has
    // ended or was cancelled; a cancelled load keeps the paths added so far.
    void LoadPaths(const QStringList& paths, IOwnerUi* owner);
    void LoadDrop(DropList drop, IOwnerUi* owner);
    // Expands the items into a new display list on the loader thread. Returns at once when
    // there are no items; a cancelled expansion keeps the previous display list. Each folder
    // (device and inode) is entered once per expansion, through the first path that reaches
    // it; a later path to it is still a row of its own with Folders, but brings no rows of
    // its contents. A file linked from several folders keeps one row per folder. Every row
    // of a folder carries the folder flag: an added folder's and a folder's found inside one.
    //
    // Links met inside a folder being walked are not followed unless SetFollowLinks asked for
    // it: such a link is a row of its own (with Files for a link that does not lead to a
    // folder) that says where it leads (LinkNotFollowedMessage), and no action looks through
    // it. An item is always taken where it leads, a link or not. Tessel's own state folder
    // (platform::StateFolder) is never listed nor entered, however it is reached, and no
    // folder inside it is entered (an item there is a row, but its contents are not).
    void Rebuild(bool includeFiles, bool includeFolders, bool includeSubfolders, IOwnerUi* owner);
    // Whether the next expansions follow the links met inside folders; they don't until asked.
    void SetFollowLinks(bool follow) { m_followLinksAsked = follow; }

    // The current display list, or null.
    [[nodiscard]] const DisplayList* GetDisplayList() const { return m_displayList.get(); }
    // The item record for path, or null. Takes the lock.
    [[nodiscard]] CFileDescriptor* Find(const QString& path);
    // The number of items. Takes the lock.
    [[nodiscard]] int GetItemCount();

    // Set before a load; tests only. Not owned.
    void SetLoaderObserver(ILoaderObserver* observer) { m_observer = observer; }

private:
    enum class LoadKind { Paths, Drop, Expand };
    using PathSet = std::set<QString>;
    // How the expansion of one item meets paths listed before it. A path met twice always
    // lies below two items one of which lies below the other, so only such items need the
    // building set; the others skip it (it would cost more than the walk itself).
    struct ItemPlan {
        bool check = false;  // an earlier item lies above this one: look paths up
        bool record = false; // a later item lies below this one: remember the paths
    };
    class Walk;

    void ReleaseDisplayList();
    void StopExpansion();
    [[nodiscard]] bool& RunningFlag(LoadKind kind);
    void RunLoader(LoadKind kind, IOwnerUi* owner);
    void LoaderMain(LoadKind kind);
    // The checks before each step: false when the load must stop.
    [[nodiscard]] bool NextStep(int& step);
    void LoadPendingPaths(int& step);
    void LoadPendingDrop(int& step);
    void Expand(int& step);
    [[nodiscard]] ItemPlan PlanFor(const QString& item) const;
    void EnumerateFolder(const platform::WalkFolder& folder, const QString& path,
                         const ItemPlan& plan, Walk& walk, int& step);
    void AppendLinkNotFollowed(const platform::WalkFolder& folder, const QString& name,
                               const QString& path, const ItemPlan& plan);
    void AppendBuilding(std::unique_ptr<CFileDescriptor> record, const ItemPlan& plan);

    std::thread m_loaderThread;
    Generics::Threading::CriticalSection m_lock;
    std::condition_variable_any m_loaderEnded; // with m_lock: a running flag was cleared
    Generics::Threading::RunControl m_control; // the load's cancel and pause
    bool m_expanding = false;
    bool m_loadingDrop = false;
    bool m_loadingPaths = false;
    std::map<QString, std::unique_ptr<CFileDescriptor>> m_items;
    PathSet m_excluded;
    std::unique_ptr<DisplayList> m_displayList;
    std::unique_ptr<DisplayList> m_buildingList;
    // The listed paths that a later item of the running expansion may meet again.
    std::unique_ptr<PathSet> m_buildingSet;
    bool m_includeFiles = false;
    bool m_includeFolders = false;
    bool m_includeSubfolders = false;
    bool m_followLinks = false;      // of the running expansion
    bool m_followLinksAsked = false; // for the next ones
    std::optional<DropList> m_pendingDrop;
    const QStringList* m_pendingPaths = nullptr;
    ILoaderObserver* m_observer = nullptr;
};
