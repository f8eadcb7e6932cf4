#pragma once

#include "batchoptions.h"

// `tsl --batch runs`: the runs whose journals are kept, one line each (oldest first): the
// run's id, when it started (ISO 8601, UTC), its action and options, "N written" (the files
// whose write was recorded as done) and "M begun, not finished" (writes begun without an end
// recorded: the run was killed, or the write failed). Returns the exit status.
[[nodiscard]] int ListRuns(const BatchOptions& options);

// `tsl --batch undo [RUN]`: takes a run back (the last one by default, else the one whose id
// is RUN or, when only one does, starts with it; a beginning several ids share is refused with
// exit status 2 and the runs listed). Every file of the run
// that still is the file the run wrote (device and inode) and holds exactly the values the run
// left gets the recorded old values again, through the same safe write as any change; a file
// changed, moved or gone since is left alone, and its line says why. The undo keeps a journal
// of its own, so it can be taken back too. Returns the exit status (as a run's).
[[nodiscard]] int UndoRun(const BatchOptions& options);
