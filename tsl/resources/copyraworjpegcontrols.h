#pragma once

// The control numbers of the panel that copies capture dates to file dates. Its template and its
// code both use these names; the numbers are written nowhere else.
namespace CopyRawControl {
inline constexpr int UtcToLocal = 1041;
inline constexpr int ChangeModified = 1039;
inline constexpr int ChangeAccessed = 1040;
inline constexpr int FileSystemNote = 1051;
} // namespace CopyRawControl
