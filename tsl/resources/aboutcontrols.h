#pragma once

// The control numbers of "About Tessel". Its template and its code both use these names;
// the numbers are written nowhere else.
namespace AboutControl {
inline constexpr int Version = 1075;
} // namespace AboutControl
