#pragma once

#include <vector>

#include <QDialog>

#include "tsl/metadata/runjournal.h"

class QPushButton;
class QTreeWidget;

// "Undo a Run": the runs kept in journals (those `tsl --batch runs` lists, of this window and
// of batch mode alike), newest first and the newest selected, one line each: when it started,
// the action, how many files it wrote and how it was asked for. "Take Back..." (or a
// double-click) picks the selected run; Esc and "Close" pick none. Modal, user-interface
// thread only.
class RunListDlg : public QDialog {
    Q_OBJECT
public:
    RunListDlg(std::vector<JournalRun> runs, QWidget* parent);

    // The run picked, or null when none was.
    [[nodiscard]] const JournalRun* Picked() const;
    [[nodiscard]] QTreeWidget* List() const { return m_list; }
    [[nodiscard]] QPushButton* TakeBackButton() const { return m_takeBack; }

private:
    std::vector<JournalRun> m_runs;
    QTreeWidget* m_list;
    QPushButton* m_takeBack;
};

namespace RunListText {
inline constexpr const char* Title = "Undo a Run";
inline constexpr const char* Intro =
    "The runs kept, newest first. Taking a run back gives each file it changed the dates and "
    "times it had before, where the file still holds what the run wrote; a file changed since "
    "is left alone. An undo is a run too, and can be taken back in its turn.";
inline constexpr const char* TakeBack = "&Take Back...";
inline constexpr const char* Close = "Close";
} // namespace RunListText

// How a run is named in the list and in the questions about it: its action ("Undo" for an
// undo), or "an earlier version" for a journal that names none.
[[nodiscard]] QString RunActionName(const JournalRun& run);
// When the run started, in local time: "2026-12-17 22:41:03".
[[nodiscard]] QString RunStartText(const JournalRun& run);
// The number of files the run wrote.
[[nodiscard]] int RunFilesWritten(const JournalRun& run);
