#pragma once

#include <functional>

#include <QString>

#include "tsl/metadata/runjournal.h"
#include "tsl/metadata/threading.h"

class ExifToolBridge;

// Taking a run back, file by file, from its journal: every file that is still the file the
// run wrote (device and inode) and holds exactly the dates and times the run left gets the
// recorded old ones again, through the same safe write as any change, recorded in the
// journal of the undo (so that the undo can be taken back too); a file changed, moved or gone
// since is left alone. The last write goes back first. Runs on the calling thread, with the
// bridge given (which must be running); no widgets.

// What became of one file: status "ok", "not changed" (it holds what it held before the
// run), "left alone" or "failed", and why when not "ok".
struct UndoOutcome {
    QString status;
    QString message;
};

struct UndoCounts {
    int restored = 0;
    int unchanged = 0;
    int left = 0;
    int failed = 0;
};

// The files of the run that TakeRunBack goes through (those whose dates or times it wrote).
[[nodiscard]] int FilesToTakeBack(const JournalRun& run);

// control, when given, is looked at before each file: a pause holds the work there, a stop
// ends it (the file in progress completes; the files not reached are left as they are).
[[nodiscard]] UndoCounts
TakeRunBack(const JournalRun& run, RunJournal& journal, ExifToolBridge& bridge,
            const std::function<void(const QString& path, const UndoOutcome& outcome)>& onFile,
            Generics::Threading::RunControl* control = nullptr);
