#pragma once

// The control numbers that the four action panels share. Their templates and their code both
// use these names; the numbers are written nowhere else.
namespace PanelControl {
inline constexpr int RiskNotice = 1046;
inline constexpr int RiskDetails = 1050;
inline constexpr int DescriptionLine = 1052;
inline constexpr int Agreement = 1063;
// "Keep the files' modified dates", on the panels whose actions write capture dates by choice.
inline constexpr int KeepModified = 1078;
// "Time zone" and its list of offsets, on the panels whose actions write capture dates.
inline constexpr int ZoneOn = 1090;
inline constexpr int ZoneList = 1091;
} // namespace PanelControl
