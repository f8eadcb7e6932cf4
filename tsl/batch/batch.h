#pragma once

#include <QStringList>

// Runs `tsl --batch ...` (arguments after "--batch") on the calling thread, without
// widgets: the same collection, executors and ExifTool bridge as the window. Prints to
// standard output (per-file lines or a report) and standard error (progress, summary,
// errors). Returns the exit status: 0 every file succeeded, 1 some failed or the run was
// interrupted, 2 a usage error or a refusal.
[[nodiscard]] int RunBatch(const QStringList& arguments);
