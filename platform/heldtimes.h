#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "files.h"
#include "filetime.h"

namespace platform {

// File systems keep file times in ranges of their own, and most of them take a time outside
// their range without a word: ext4 with 128-byte inodes stores 2038-01-19 03:14:07 for 2081,
// xfs without big timestamps the same, the kernel's FAT stores 2107-12-31 for 2150, and a FAT
// driver in user space may wrap 1975 to 2103. A time written is only known to be kept once it
// is read back.

enum class TimeKind { Created, Modified, Accessed };

// A time that a write asked for and the file system did not keep.
struct TimeNotHeld {
    TimeKind kind = TimeKind::Modified;
    FileTime wanted = 0;
    FileTime stored = 0; // what the file system kept in its place
    // The times this file system keeps of this kind, where they could be measured or are
    // known; unset otherwise.
    std::optional<FileTime> earliest;
    std::optional<FileTime> latest;
    // The time could not be given back its value from before the write: the file keeps
    // stored.
    bool putBackFailed = false;
};

// Whether a time read back is the time written, at the resolution of the coarsest file
// systems in use: within 2 seconds for creation and modified times (FAT keeps even seconds),
// within a day for access times (FAT keeps only the date).
[[nodiscard]] bool TimeHeld(TimeKind kind, FileTime wanted, FileTime stored);

// After times were written to file: reads them back and, for each time asked for in written
// that the file system did not keep, measures or looks up the range it keeps and writes back
// the time from previous (its value before the write), so that a time the file system can't
// hold is left as it was rather than replaced by another one. Empty when every time was kept
// or the times can't be read back.
[[nodiscard]] std::vector<TimeNotHeld>
CheckWrittenTimes(const OpenedFile& file, const TimesToWrite& written, const FileTimes& previous);

} // namespace platform
