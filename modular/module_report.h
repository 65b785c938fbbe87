// The framework's diagnostic text: failure texts of module creation and
// wiring are formatted into one global buffer of 256 characters.
#pragma once

enum { MODULE_DIAGNOSTIC_SIZE = 256 };

// Formats a failure text into the diagnostic buffer, replacing the previous
// text; a longer text is cut to 255 characters.
void module_report(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The text last formatted (empty at start).
const char* module_diagnostic_text();

// Empties the buffer.
void module_diagnostic_clear();
