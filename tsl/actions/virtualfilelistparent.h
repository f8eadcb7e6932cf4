#pragma once

#include <QString>

class CExecute;
class IFileListGrid;

// The adapter through which the grid asks an action for each cell. The executor that
// creates it owns it. GetCellText and GetImageIndex run on the user-interface thread, also
// while the executor's worker runs, so they read the executor only through its locked
// accessors.
class CVirtualFileListParent {
public:
    explicit CVirtualFileListParent(CExecute* executor) : m_executor(executor) {}
    virtual ~CVirtualFileListParent(); // clears the executor's reference to this adapter
    CVirtualFileListParent(const CVirtualFileListParent&) = delete;
    CVirtualFileListParent& operator=(const CVirtualFileListParent&) = delete;

    [[nodiscard]] virtual QString GetSectionName() const = 0;
    [[nodiscard]] virtual QString GetCellText(int row, int column) = 0;
    // Index into the grid's images (Image... below), -1 for none.
    [[nodiscard]] virtual int GetImageIndex(int row, int column);
    virtual void SetupColumns(IFileListGrid& grid) = 0;

    [[nodiscard]] CExecute* Executor() const { return m_executor; }

protected:
    CExecute* m_executor;
};

// Image indices of the grid's image list.
inline constexpr int ImageSucceeded = 0; // check mark
inline constexpr int ImageFailed = 1;    // cross
// Some of what was asked was done, some could not be (the row's message says what).
inline constexpr int ImagePartial = 2;      // amber "!"
inline constexpr int ImageNotChanged = 3;   // grey dash: an entry the action does not change
inline constexpr int ImageNotProcessed = 4; // empty ring: a stopped run never reached the row
