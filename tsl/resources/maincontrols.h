#pragma once

// The control numbers of the main window. Its template and its code both use these names;
// the numbers are written nowhere else.
namespace MainControl {
inline constexpr int ActionSelector = 1000;
inline constexpr int PanelPlace = 1014;
inline constexpr int FileSelectionPlace = 1009;
inline constexpr int FileList = 1022;
inline constexpr int AddButton = 1025;
inline constexpr int RemoveButton = 1029;
inline constexpr int ClearButton = 1032;
inline constexpr int PerformButton = 1043;
inline constexpr int AddFolderButton = 1026;
// The etched lines that divide the window.
inline constexpr int ActionLine = 1028;  // under the action selector
inline constexpr int PanelLine = 1030;   // between the panel and the file selection
inline constexpr int BottomLine = 1033;  // under the file selection
inline constexpr int GridLine = 1035;    // under the grid
inline constexpr int ButtonsLine = 1037; // above "Perform Changes"
inline constexpr int DividerLine = 1040; // between the left and the right half
} // namespace MainControl
