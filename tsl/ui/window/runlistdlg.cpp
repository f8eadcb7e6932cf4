/*
 * Shows the kept runs as rows of a tree and hands the picked one back to the caller. The
 * constructor takes the runs over, builds the rows in reverse order and stores in each row the
 * run's index in m_runs. Once the dialog has been accepted, Picked() turns the current row's index
 * back into a pointer into m_runs, so that pointer must not outlive the dialog. The text helpers
 * work on a run alone, except RunSource, which also searches the whole list to name the run an
 * undo took back.
 */
#include "tsl/ui/window/runlistdlg.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// How the run was asked for: in the window, or the batch-mode options (the run an undo took
// back is named by its start instead of its id).
QString RunSource(const JournalRun& run, const std::vector<JournalRun>& runs) {
    // Works on a copy, because the entries with a meaning of their own are taken out and what
    // remains is joined as the batch-mode text.
    QStringList options = run.options;
    options.removeAll(QStringLiteral("--batch"));
    const bool window = !options.isEmpty() && options.front() == QLatin1String("window");
    if (window)
        options.removeFirst();
    QString undone;
    // The last option of an undo is the id of the run it took back. With the options "window" and
    // "r7", "window" is already gone here and "r7" is taken, which leaves nothing to join. The
    // empty check matters because takeLast() needs an entry.
    if (run.action == QLatin1String("undo") && !options.isEmpty()) {
        const QString id = options.takeLast();
        const auto found =
            std::find_if(runs.begin(), runs.end(), [&](const JournalRun& r) { return r.id == id; });
        // The run taken back may no longer be in the list; then its bare id has to do.
        undone = found != runs.end()
                     ? QStringLiteral("of the run started %1").arg(RunStartText(*found))
                     : QStringLiteral("of run %1").arg(id);
    }
    QStringList parts;
    if (!undone.isEmpty())
        parts << undone;
    parts << (window ? QStringLiteral("in the window")
                     : QStringLiteral("batch mode: %1").arg(options.join(QLatin1Char(' '))));
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString RunActionName(const JournalRun& run) {
    if (run.action == QLatin1String("undo"))
        return QStringLiteral("Undo");
    return run.action.isEmpty() ? QStringLiteral("an earlier version") : run.action;
}

QString RunStartText(const JournalRun& run) {
    return run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int RunFilesWritten(const JournalRun& run) {
    // Changes not marked done are left out: 12 changes with 3 not done give 9.
    return static_cast<int>(std::count_if(run.changes.begin(), run.changes.end(),
                                          [](const JournalChange& c) { return c.done; }));
}

RunListDlg::RunListDlg(std::vector<JournalRun> runs, QWidget* parent)
    : QDialog(parent), m_runs(std::move(runs)), m_list(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("RunList"));
    setWindowTitle(QString::fromLatin1(RunListText::Title));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QString::fromLatin1(RunListText::Intro), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list->setObjectName(QStringLiteral("Runs"));
    m_list->setAccessibleName(QStringLiteral("Runs kept"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({QStringLiteral("Started"), QStringLiteral("Action"),
                             QStringLiteral("Files"), QStringLiteral("Details")});
    // Newest first: the run to take back is most often the last one.
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run) {
        auto* item = new QTreeWidgetItem(m_list, {RunStartText(*run), RunActionName(*run),
                                                  QString::number(RunFilesWritten(*run)),
                                                  RunSource(*run, m_runs)});
        // The rows run backwards, so the index is worked out from the distance to the end: with
        // three runs the first row gets 3 - 1 = 2 and the last 1 - 1 = 0.
        item->setData(0, Qt::UserRole, static_cast<int>(std::distance(run, m_runs.rend()) - 1));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int column = 0; column < m_list->columnCount(); ++column)
        m_list->resizeColumnToContents(column);
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_takeBack = buttons->addButton(QString::fromLatin1(RunListText::TakeBack),
                                    QDialogButtonBox::AcceptRole);
    m_takeBack->setObjectName(QStringLiteral("TakeBack"));
    m_takeBack->setDefault(true);
    buttons->addButton(QString::fromLatin1(RunListText::Close), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { m_takeBack->setEnabled(current != nullptr); });
    // The first row became current before the signal was connected, so the button's starting state
    // is set by hand; with no runs it is disabled.
    m_takeBack->setEnabled(m_list->currentItem() != nullptr);
    layout->addWidget(buttons);

    // Wide enough for the lines, as far as is sensible: the long batch-mode details are cut
    // with an ellipsis (a line's tooltip gives them whole).
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setToolTip(3, m_list->topLevelItem(i)->text(3));
    m_list->setTextElideMode(Qt::ElideMiddle);
    constexpr int DetailsWidth = 320;
    // Only narrows the column, and comes before the width is summed below so that long details
    // don't widen the window.
    if (m_list->columnWidth(3) > DetailsWidth)
        m_list->setColumnWidth(3, DetailsWidth);
    // Columns of 600 with a frame of 1 want 642, which is kept; columns of 400 want 442 and are
    // raised to 560.
    const int wanted = m_list->header()->length() + m_list->frameWidth() * 2 + 40;
    resize(std::clamp(wanted, 560, 760), 360);
    m_list->setFocus();
}

const JournalRun* RunListDlg::Picked() const {
    // A current row alone is not a pick, since the newest run is preselected; closing the dialog
    // without accepting must give null.
    if (result() != QDialog::Accepted || !m_list->currentItem())
        return nullptr;
    const int index = m_list->currentItem()->data(0, Qt::UserRole).toInt();
    return index >= 0 && index < static_cast<int>(m_runs.size())
               ? &m_runs[static_cast<size_t>(index)]
               : nullptr;
}
