// Small UTF-8 helpers of the script libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Code point of the UTF-8 sequence at text[*position], advancing *position
// past it. A byte that starts no valid sequence is answered as
// UTF8_INVALID_BASE + byte and consumes one byte.
constexpr uint32_t UTF8_INVALID_BASE = 0x110000;
uint32_t utf8_decode(const char* text, size_t length, size_t* position);

// Maps every character with the C library's wide-character case rule of the
// current locale (towupper / towlower); bytes that are not valid UTF-8 are
// kept as they are.
std::string utf8_upper(const char* text, size_t length);
std::string utf8_lower(const char* text, size_t length);
