// Display texts of the driver-based parameters: a short human-readable text
// built from the display value and the position, chosen by a display kind.
//
//  0 position            1 number              2 position as percent
//  3 hertz               4 decibels            5 decibels, "-inf dB" at 0
//  6 percent of 0..1     7 percent, "0%" at 0  8 beats per minute
//  9 On/Off             10 gain in dB         11 gain in dB, "-inf dB" at 0
// 12 Hz shown as BPM    13 BPM shown as Hz    14 seconds / milliseconds
// 15 time, "0 s" at 0   16 seconds as ms      17 Stereo/Mono
// 18 Rhodes/Triangular  19 External/Internal  20 frequency shown as period
// 21 Poly/Mono          22 number             others: empty text
//
// Texts never depend on the process locale.
#pragma once

#include <string>

class Parameter;

// The text of display kind `kind` for the parameter's display value
// (getDisplayValue) and its position truncated toward zero (getPosition).
std::string parameter_display_text(const Parameter& parameter, int kind);
