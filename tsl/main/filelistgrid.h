#pragma once

#include <QString>

class CExecute;

// The grid as the file-list adapters see it: columns, row count and saved layouts.
// Implemented by CVirtualFileList (widgets) and by tests. User-interface thread only.
class IFileListGrid {
public:
    virtual ~IFileListGrid() = default;
    virtual void SetRowCount(int rows) = 0;
    virtual void DeleteAllColumns() = 0;
    virtual void InsertColumn(int index, const QString& title, int width) = 0;
    // The tooltip of a column's header (none unless set).
    virtual void SetColumnToolTip(int column, const QString& text) { (void)column, (void)text; }
    // The per-column switch that the automatic column sizing consults.
    virtual void SetColumnAutoSizeExempt(int column, bool exempt) = 0;
    // Restores the column layout saved under the section name, if there is one.
    virtual void RestoreLayout(const QString& section) = 0;
    virtual void SaveLayout(const QString& section) = 0;
    // Scales the column widths so that together they fill the grid's width.
    virtual void EnableAutoColumnSizing(bool on) = 0;
    // The width in pixels that a cell needs to show text whole in the grid's font; 0 for a
    // grid that draws no text.
    [[nodiscard]] virtual int CellTextWidth(const QString& text) const {
        (void)text;
        return 0;
    }
    // The least width a column is given by the fitting and on a first start, so that its
    // texts are never cut (the title's width is always taken into account).
    virtual void SetColumnMinimumWidth(int column, int width) {
        (void)column;
        (void)width;
    }
};

// Asks for one row to be drawn again. Called from the worker thread: the implementation
// hands the row to the user-interface thread (a queued call) and does nothing else there.
class IRowRefresh {
public:
    virtual ~IRowRefresh() = default;
    virtual void RefreshRow(int row) = 0;
    // The executor is being destroyed (user-interface thread): a grid still bound to it
    // forgets it.
    virtual void ExecutorDestroyed(const CExecute* executor) { (void)executor; }
};
