#pragma once

// The control numbers of "Edit date". Its template and its code both use these names;
// the numbers are written nowhere else.
namespace EditDateControl {
inline constexpr int Date = 1041;
} // namespace EditDateControl
