#pragma once

#include <optional>

#include <QString>

namespace platform {

// TMP when it names an existing folder, then TMPDIR, then /tmp.
[[nodiscard]] QString TempFolder();

// Creates path atomically (O_CREAT | O_EXCL, no link followed, mode 0600) and returns the
// open descriptor, or -1 with errno set; an existing name (or a link there) is never opened.
[[nodiscard]] int CreateExclusiveFile(const QString& path);

// A new, empty file under a name nobody else holds: folder/prefix + a number chosen at
// random. Returns its path, or nullopt (errno set) when none could be made.
[[nodiscard]] std::optional<QString> CreateUniqueTempFile(const QString& folder,
                                                          const QString& prefix);

} // namespace platform
