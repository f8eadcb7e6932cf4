/*
 * Shows an executor's file list in a Qt table without keeping the rows, and sizes and stores its
 * columns. When the view paints a cell, the model's data() goes through the grid to the bound
 * executor's adapter for the text and image. Attach binds an executor and hands the grid to its
 * adapter, which sets up the columns; the row count comes separately through SetRowCount. Titles,
 * least widths and exemptions are parallel by column and have to change together. While m_fitting
 * is set, a width change made by the code does not start another fitting.
 */
#include "tsl/ui/window/virtualfilelist.h"

#include <algorithm>
#include <map>
#include <numeric>

#include <QAbstractTableModel>
#include <QtMath>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>

#include "tsl/actions/celldatereader.h"
#include "tsl/actions/execute.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/resources/bitmaps.h"
#include "tsl/settings/registry.h"

// Asks the bound executor's adapter for every cell; holds nothing but the counts.
class VirtualFileModel : public QAbstractTableModel {
public:
    VirtualFileModel(CVirtualFileList* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    // The table is flat: a valid parent is a cell, and cells have no children, so both counts are
    // 0 there.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        CExecute* executor = m_grid->Executor();
        // Between executors the view can still ask for cells, so an unbound grid answers with
        // nothing instead of reaching for an adapter.
        if (!executor || !index.isValid())
            return {};
        if (role == Qt::DisplayRole) {
            // While a run's workers copy the rows' records, dates are not put into them.
            const CellDateReader::Scope reader(m_grid->Reader(), !executor->IsRunning());
            return executor->GetListParent()->GetCellText(index.row(), index.column());
        }
        if (role == Qt::ToolTipRole) {
            // The full path tells apart files of one name in different folders; a cell
            // that may be cut shows its text above it.
            const CFileDescriptor* record = executor->GetDescriptor(index.row());
            if (!record)
                return {};
            QString text;
            // Column 0 gives the path alone; in the other columns an empty cell text also falls
            // back to the path, so the tip never starts with a blank line.
            if (index.column() > 0) {
                const CellDateReader::Scope reader(m_grid->Reader(), !executor->IsRunning());
                text = executor->GetListParent()->GetCellText(index.row(), index.column());
            }
            return text.isEmpty() ? record->GetPath()
                                  : text + QLatin1Char('\n') + record->GetPath();
        }
        if (role == Qt::DecorationRole) {
            const int image = executor->GetListParent()->GetImageIndex(index.row(), index.column());
            const auto& images = m_grid->Images();
            // An image index outside the strip, negative ones included, means no icon.
            if (image >= 0 && image < static_cast<int>(images.size()))
                return images[static_cast<size_t>(image)];
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < static_cast<int>(m_titles.size()))
            return m_titles[static_cast<size_t>(section)];
        if (orientation == Qt::Horizontal && role == Qt::ToolTipRole)
            if (const auto tip = m_toolTips.find(section); tip != m_toolTips.end())
                return tip->second;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // A changed count resets the model, which also clears the view's selection. An equal count
    // returns early and keeps the selection, but draws nothing anew: when the contents change and
    // the count does not, RefreshAllRows is needed.
    void SetRows(int rows) {
        rows = std::max(0, rows);
        if (rows == m_rows)
            return;
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    [[nodiscard]] int Rows() const { return m_rows; }
    void ClearColumns() {
        beginResetModel();
        m_titles.clear();
        m_toolTips.clear();
        endResetModel();
    }
    // Tips are keyed by column position and do not shift when a column is inserted before them, so
    // they belong after the columns are in place.
    void SetToolTip(int column, const QString& text) { m_toolTips[column] = text; }
    // Unlike a reset, dataChanged leaves selection and scroll position alone. With no rows or no
    // columns there is no valid corner cell to name, hence the check.
    void AllRowsChanged() {
        if (m_rows > 0 && !m_titles.empty())
            emit dataChanged(index(0, 0), index(m_rows - 1, static_cast<int>(m_titles.size()) - 1));
    }
    // An index past the end appends: with 3 titles, index 9 becomes 3. Qt requires the begin call
    // before the titles change and the end call after it.
    void InsertColumn(int index, const QString& title) {
        index = std::clamp(index, 0, static_cast<int>(m_titles.size()));
        beginInsertColumns({}, index, index);
        m_titles.insert(m_titles.begin() + index, title);
        endInsertColumns();
    }
    // The row number comes through the event queue and may be older than the last SetRows, so one
    // beyond the present count is ignored.
    void RowChanged(int row) {
        if (row >= 0 && row < m_rows && !m_titles.empty())
            emit dataChanged(this->index(row, 0),
                             this->index(row, static_cast<int>(m_titles.size()) - 1));
    }

private:
    CVirtualFileList* m_grid;
    int m_rows = 0;
    std::vector<QString> m_titles;
    std::map<int, QString> m_toolTips;
};

// For section "Main" the key is "GridLayouts/MainGrid-0". Changing this form would orphan the
// widths users have already stored.
QString GridLayoutKey(const QString& section) {
    return QStringLiteral("%1/%2Grid-0").arg(QString::fromLatin1(GridLayoutGroup), section);
}

namespace {
// QSettings cannot be copied; returning the temporary directly builds it in the caller's place,
// which a named local would not allow.
QSettings LayoutStore() {
    return QSettings(QStringLiteral(TSL_VENDOR_NAME), QString::fromLatin1(SettingsName));
}
} // namespace

CVirtualFileList::CVirtualFileList(QWidget* parent)
    : QTableView(parent), m_model(new VirtualFileModel(this)) {
    setObjectName(QStringLiteral("FileList"));
    // The scale is rounded up to a whole number, so a ratio of 1.25 asks for the strip at 2.
    m_images =
        SplitImageStrip(LoadBitmapResource(Resource::StatusBitmap, qCeil(devicePixelRatioF())),
                        Resource::TransparentColour);
    m_reader = std::make_unique<CellDateReader>();
    // A repaint makes the view call data() again for the visible cells, which is how newly read
    // dates reach the screen.
    m_reader->SetOnAnswers([this] { viewport()->update(); });
    setModel(m_model);
    // One Tab stop: the arrow keys move within the grid, Tab leaves it.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt emits this signal for widths set by code as well as for those dragged by the user;
    // m_fitting tells the two apart.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            &CVirtualFileList::OnSectionResized);
}

CVirtualFileList::~CVirtualFileList() {
    // An executor that was destroyed first has cleared m_executor through ExecutorDestroyed, so it
    // is not touched here.
    if (m_executor) {
        SaveLayout(m_executor->GetListParent()->GetSectionName());
        m_executor->SetGrid(nullptr);
    }
}

// The old layout has to be saved before SetupColumns, while the header still holds its widths.
// m_executor is set before that call too, because rebuilding the columns can make the view ask for
// cells, and these must come from the new adapter.
void CVirtualFileList::Attach(CExecute* executor) {
    if (!executor || executor == m_executor)
        return;
    const QString section = executor->GetListParent()->GetSectionName();
    if (m_executor) {
        const QString old = m_executor->GetListParent()->GetSectionName();
        if (!old.isEmpty() && old != section)
            SaveLayout(old);
        m_executor->SetGrid(nullptr);
    }
    m_executor = executor;
    executor->SetGrid(this);
    executor->GetListParent()->SetupColumns(*this);
}

std::vector<int> CVirtualFileList::SelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    // Ranges come in no set order and several can cover one row. Ranges 4-5, 1-2 and 5-5 give 4,
    // 5, 1, 2, 5; sorting brings the equal rows together, which unique needs, and leaves 1, 2, 4,
    // 5.
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int CVirtualFileList::RowCount() const {
    return m_model->Rows();
}

void CVirtualFileList::SetRowCount(int rows) {
    m_model->SetRows(rows);
}

void CVirtualFileList::DeleteAllColumns() {
    // Fitting stays off while the columns are rebuilt, until EnableAutoColumnSizing turns it on
    // again.
    m_autoSize = false;
    m_exempt.clear();
    m_minWidths.clear();
    m_model->ClearColumns();
}

void CVirtualFileList::InsertColumn(int index, const QString& title, int width) {
    // The model goes first: the size hint below needs the new title, and the clamp needs the new
    // count. With 3 columns and index 9 the model appends at 3, the count becomes 4, and the clamp
    // gives 3 as well.
    m_model->InsertColumn(index, title);
    const int column = std::clamp(index, 0, m_model->columnCount({}) - 1);
    m_exempt.insert(m_exempt.begin() + column, false);
    // Never narrower than the title.
    const int titleWidth = horizontalHeader()->sectionSizeHint(column);
    m_minWidths.insert(m_minWidths.begin() + column, titleWidth);
    // resizeSection emits sectionResized before it returns, so the flag has to be up around the
    // call.
    m_fitting = true;
    horizontalHeader()->resizeSection(column, std::max(width, titleWidth));
    m_fitting = false;
}

void CVirtualFileList::SetColumnToolTip(int column, const QString& text) {
    m_model->SetToolTip(column, text);
}

void CVirtualFileList::RefreshAllRows() {
    m_model->AllRowsChanged();
}

void CVirtualFileList::SetColumnAutoSizeExempt(int column, bool exempt) {
    if (column >= 0 && column < static_cast<int>(m_exempt.size()))
        m_exempt[static_cast<size_t>(column)] = exempt;
}

void CVirtualFileList::RestoreLayout(const QString& section) {
    if (section.isEmpty())
        return;
    const QList<QVariant> widths = LayoutStore().value(GridLayoutKey(section)).toList();
    // A layout with another number of columns, or none stored, is ignored and the present widths
    // stay.
    if (widths.size() != m_model->columnCount({}))
        return;
    // The stored widths go in as one set, with no fitting in between. An entry that is no number
    // reads as 0 and becomes 10, so no column vanishes.
    m_fitting = true;
    for (int c = 0; c < widths.size(); ++c)
        horizontalHeader()->resizeSection(c, std::max(10, widths[c].toInt()));
    m_fitting = false;
}

void CVirtualFileList::SaveLayout(const QString& section) {
    // Without columns an empty list would overwrite the stored layout.
    if (section.isEmpty() || m_model->columnCount({}) == 0)
        return;
    QList<QVariant> widths;
    for (int c = 0; c < m_model->columnCount({}); ++c)
        widths.push_back(horizontalHeader()->sectionSize(c));
    QSettings store = LayoutStore();
    store.setValue(GridLayoutKey(section), widths);
}

// Turning it on fits at once; turning it off leaves the widths as they are.
void CVirtualFileList::EnableAutoColumnSizing(bool on) {
    m_autoSize = on;
    FitColumns();
}

// With a style margin of 2, a text 100 pixels wide needs 100 + 2 * 3 + 1 = 107.
int CVirtualFileList::CellTextWidth(const QString& text) const {
    // The item delegate's text margins on both sides, and a pixel for rounding.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

// Records the least width without resizing; FitColumns applies it to the last column. The title
// still sets the floor: a width of 40 under a title needing 55 is kept as 55.
void CVirtualFileList::SetColumnMinimumWidth(int column, int width) {
    if (column >= 0 && column < static_cast<int>(m_minWidths.size()))
        m_minWidths[static_cast<size_t>(column)] =
            std::max(width, horizontalHeader()->sectionSizeHint(column));
}

int CVirtualFileList::ColumnMinimumWidth(int column) const {
    return column >= 0 && column < static_cast<int>(m_minWidths.size())
               ? m_minWidths[static_cast<size_t>(column)]
               : 0;
}

// Queuing returns at once, so the worker does not wait for the window while it holds the
// executor's lock, and the model is touched on one thread only.
void CVirtualFileList::RefreshRow(int row) {
    // Worker thread: hand the row to the user-interface thread; dropped if the grid is gone.
    QMetaObject::invokeMethod(
        this, [this, row] { m_model->RowChanged(row); }, Qt::QueuedConnection);
}

void CVirtualFileList::ExecutorDestroyed(const CExecute* executor) {
    // A notice from an executor the grid has already left must not unbind the present one. The
    // pointer is cleared before the rows, since the reset can make the view ask for cells.
    if (executor == m_executor) {
        m_executor = nullptr;
        m_model->SetRows(0);
    }
}

void CVirtualFileList::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    FitColumns();
}

// The columns keep their widths (the defaults, or the layout restored): the last column takes
// what is left of the view's width, down to its least width. Columns wider together than the
// view leave it to the horizontal scroll bar, so that no text is squeezed.
void CVirtualFileList::FitColumns() {
    const int columns = m_model->columnCount({});
    if (!m_autoSize || columns == 0 || m_fitting)
        return;
    QHeaderView* header = horizontalHeader();
    const int available = viewport()->width();
    if (available <= 0)
        return;
    const int last = columns - 1;
    int others = 0;
    for (int c = 0; c < last; ++c)
        others += header->sectionSize(c);
    // In a view of 800 with a least width of 120, others of 650 leave the last column 150. Others
    // of 720 would leave 80, so it gets 120 and the grid scrolls by 40.
    const int width = std::max(ColumnMinimumWidth(last), available - others);
    if (width == header->sectionSize(last))
        return;
    m_fitting = true;
    header->resizeSection(last, width);
    m_fitting = false;
}

// A column resized by the user: the last column takes up the difference, so that the
// columns keep filling the view.
void CVirtualFileList::OnSectionResized(int column, int oldWidth, int newWidth) {
    (void)oldWidth;
    (void)newWidth;
    const int columns = m_model->columnCount({});
    // The last column itself is let through unfitted: refitting it would undo the user's drag at
    // once. FitColumns reads the present widths from the header, so the old and new ones are not
    // needed.
    if (m_fitting || !m_autoSize || column >= columns - 1)
        return;
    FitColumns();
}
