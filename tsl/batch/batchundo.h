#pragma once

#include "batchoptions.h"

// `tsl --batch runs`: the runs whose journals are kept, one line each (oldest first): the
// run's id, when it started (ISO 8601, UTC), its action and options, how many files it wrote
// and how many of those it recorded as done. Returns the exit status.
[[nodiscard]] int ListRuns(const BatchOptions& options);

// `tsl --batch undo [RUN]`: takes a run back (the last one by default). Every file of the run
// that still is the file the run wrote (device and inode) and holds exactly the values the run
// left gets the recorded old values again, through the same safe write as any change; a file
// changed, moved or gone since is left alone, and its line says why. The undo keeps a journal
// of its own, so it can be taken back too. Returns the exit status (as a run's).
[[nodiscard]] int UndoRun(const BatchOptions& options);
