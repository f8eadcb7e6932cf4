#pragma once

// The control numbers of the panel that shifts capture dates. Its template and its code both use
// these names; the numbers are written nowhere else.
namespace AdjustControl {
inline constexpr int AddTime = 1064;
inline constexpr int RemoveTime = 1065;
inline constexpr int Duration = 1067;
} // namespace AdjustControl
