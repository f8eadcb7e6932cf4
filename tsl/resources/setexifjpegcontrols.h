#pragma once

// The control numbers of the panel that sets capture dates. Its template and its code both use
// these names; the numbers are written nowhere else.
namespace SetExifControl {
inline constexpr int ChangeDate = 1057;
inline constexpr int CalendarPlaceholder = 1072;
inline constexpr int ChangeTime = 1058;
inline constexpr int Clock = 1053;
inline constexpr int DateField = 1059;
inline constexpr int TimeField = 1055;
inline constexpr int Calendar = 0xFFFF;
} // namespace SetExifControl
