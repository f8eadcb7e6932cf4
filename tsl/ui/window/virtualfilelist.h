#pragma once

#include <memory>
#include <vector>

#include <QPixmap>
#include <QTableView>

#include "tsl/main/filelistgrid.h"

class CExecute;
class CellDateReader;
class VirtualFileModel;

// The file grid: a QTableView in virtual mode over the executor's adapter. It keeps no rows:
// each visible cell asks the adapter for its text and, in column 0, its image (0 check mark,
// 1 cross). Read-only, several rows selectable. The column layout is kept per section name
// in the settings store (group "GridLayouts"), saved when Attach moves to an adapter with
// another section name and when the grid is destroyed, restored by the adapter's
// SetupColumns. The columns keep their widths; the fitting gives the last column what is
// left of the grid's width, never narrowing it below its title (a horizontal scroll bar
// shows when the columns are wider than the grid). Capture dates of the rows on screen are
// read by a CellDateReader of the grid's own, off the user-interface thread.
//
// Threads: everything on the user-interface thread except RefreshRow, which the executor's
// worker calls (with the executor's lock held); it only queues the row for the
// user-interface thread.
class CVirtualFileList : public QTableView, public IFileListGrid, public IRowRefresh {
    Q_OBJECT
public:
    explicit CVirtualFileList(QWidget* parent);
    ~CVirtualFileList() override;

    // Binds the grid to a new executor and rebuilds the columns through its adapter.
    void Attach(CExecute* executor);
    [[nodiscard]] CExecute* Executor() const { return m_executor; }

    // The selected rows, ascending.
    [[nodiscard]] std::vector<int> SelectedRows() const;
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] const std::vector<QPixmap>& Images() const { return m_images; }

    // IFileListGrid
    void SetRowCount(int rows) override;
    void DeleteAllColumns() override;
    void InsertColumn(int index, const QString& title, int width) override;
    void SetColumnToolTip(int column, const QString& text) override;
    void SetColumnAutoSizeExempt(int column, bool exempt) override;
    void RestoreLayout(const QString& section) override;
    void SaveLayout(const QString& section) override;
    void EnableAutoColumnSizing(bool on) override;
    [[nodiscard]] int CellTextWidth(const QString& text) const override;
    void SetColumnMinimumWidth(int column, int width) override;
    [[nodiscard]] int ColumnMinimumWidth(int column) const;
    [[nodiscard]] CellDateReader* Reader() const { return m_reader.get(); }

    // Has every row drawn anew (what the adapter shows changed, the rows did not).
    void RefreshAllRows();

    // IRowRefresh
    void RefreshRow(int row) override;
    void ExecutorDestroyed(const CExecute* executor) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitColumns();
    void OnSectionResized(int column, int oldWidth, int newWidth);

    VirtualFileModel* m_model;
    std::vector<QPixmap> m_images;
    CExecute* m_executor = nullptr;
    std::vector<bool> m_exempt;
    std::vector<int> m_minWidths;
    std::unique_ptr<CellDateReader> m_reader;
    bool m_autoSize = false;
    bool m_fitting = false;
};

// The settings group that holds the grid layouts, and the key of one section's layout.
inline constexpr const char* GridLayoutGroup = "GridLayouts";
[[nodiscard]] QString GridLayoutKey(const QString& section);
