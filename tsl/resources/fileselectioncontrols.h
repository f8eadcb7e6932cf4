#pragma once

// The control numbers of the file-selection pane. Its template and its code both use these names;
// the numbers are written nowhere else.
namespace FileSelectionControl {
inline constexpr int Files = 1003;
inline constexpr int Folders = 1005;
inline constexpr int Subfolders = 1007;
inline constexpr int FollowLinks = 1008;
} // namespace FileSelectionControl
