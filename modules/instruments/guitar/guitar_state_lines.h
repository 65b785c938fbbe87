// The state-text lines of the guitar parts: fixed-width key lines written in
// the same form in every locale, and the key-value pairs of a block read back
// with words cut at 127 characters.
#pragma once

#include <iosfwd>
#include <string>

// Longest key or value word the guitar parts read; the rest of a longer word
// is read as the next word.
constexpr unsigned kGuitarStateWordMax = 127;

// One line: indent, then " " + key left-aligned in a field of field_width
// characters (a longer key is written whole), then the value as the default
// stream insertion of a double writes it ("%g": 0, 0.004, 5000, 1e-05), then
// a line end.
void guitar_state_line(std::ostream& out, const char* indent, const char* key, int field_width,
                       float value);

// The next key and value words of a block; false at the block's "}" (which
// is consumed, also where a value word belongs) or when the text ends or the
// stream fails before a whole pair.
bool guitar_state_next_pair(std::istream& in, std::string& key, std::string& value);

// The value as atof reads it (0 when it is not a number); false when the
// number is not finite as a float, so that a damaged text leaves the value
// it names as it was.
bool guitar_state_number(const std::string& text, float* value);
