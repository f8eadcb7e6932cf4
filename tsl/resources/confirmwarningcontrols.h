#pragma once

// The control numbers of "Please Confirm". Its template and its code both use these names;
// the numbers are written nowhere else.
namespace ConfirmControl {
inline constexpr int Heading = 1068;
inline constexpr int Warning = 1046;
inline constexpr int Instruction = 1050;
} // namespace ConfirmControl
