// Reading the creation lines of the record-based instrument modules, the
// same in every process locale.
#pragma once

// Longest instance name a creation line gives (longer words are cut).
constexpr int kInstanceNameMax = 63;

// Reads "rate block name" as "%f %d %63s" does: the rate (a decimal number),
// the block size (a decimal integer) and the instance name (the next word,
// cut to 63 characters) into name, which holds 64 characters. False when a
// field is missing or malformed, or the rate is not a positive finite number.
bool read_rate_block_name(const char* line, float* rate, int* block, char* name);
