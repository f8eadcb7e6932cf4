#pragma once

// The control numbers that the four action panels share. Their templates and their code both
// use these names; the numbers are written nowhere else.
namespace PanelControl {
inline constexpr int RiskNotice = 1046;
inline constexpr int RiskDetails = 1050;
inline constexpr int DescriptionLine = 1052;
inline constexpr int Agreement = 1063;
} // namespace PanelControl
