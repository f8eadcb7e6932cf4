#pragma once

// The control numbers of the panel that copies a file date to the capture date. Its template and
// its code both use these names; the numbers are written nowhere else.
namespace CopyFileDateControl {
inline constexpr int UseCreated = 1042;
inline constexpr int UseModified = 1043;
inline constexpr int UseName = 1044;
} // namespace CopyFileDateControl
