// State text lines of the value-message modules, written and read the same in
// every process locale.
//
// A module writes one line per key: the indent, the key literal padded with
// blanks to the width its type uses (the padding is part of the literal), the
// value and an end of line. Reading takes white-space-delimited words up to
// the block's "}", so the padding is not part of a key.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/module.h"
#include "modular/toolkit/linear_ramp.h"

// "<indent><key><value>\n", flushed; a float with six significant digits as
// the default stream format prints it ("0.5", "220500", "6.10352e-05").
void state_write_key(std::ostream& out, const char* indent, const char* key, float value);
void state_write_key(std::ostream& out, const char* indent, const char* key, int value);

// The next word of a block body into word; false at the block's "}" (taken)
// or at the end of the text.
bool state_next_value(std::istream& in, std::string& word);

// The next key and its value; false at the block's "}" or the end of the text.
bool state_next_pair(std::istream& in, std::string& key, std::string& value);

// The same with both words bounded to max_length characters: a pair with a
// longer word is consumed and skipped (the stream is marked as
// state_read_word does) and reading goes on with the next pair.
bool state_next_bounded_pair(std::istream& in, std::string& key, std::string& value,
                             unsigned max_length);

// The same with longer words cut at max_length characters, the rest of such
// a word read as the next word. A "}" where the value belongs closes the
// block all the same (a key without its value, or the rest of a cut word
// taken as a key): the lines after the block belong to other modules. False
// at the block's "}" (consumed) or when the text ends or the stream fails
// before a whole pair.
bool state_next_cut_pair(std::istream& in, std::string& key, std::string& value, unsigned max_length);

// A key of a block body whose value goes to a float field.
struct t_state_float_key {
  const char* key;
  float* field;
};

// One line per key: the indent, a key field of `width` characters (one
// blank, the key, blanks to fill) and the field's value as state_write_key
// prints it.
void state_write_float_keys(std::ostream& out, const char* indent, const t_state_float_key* keys, int count,
                            int width);

// Reads bounded pairs (state_next_bounded_pair) up to the block's "}" or the
// end of the text; a key among the count given stores its value when it is a
// finite float (state_value_float), other keys and values are skipped.
void state_load_float_keys(std::istream& in, const t_state_float_key* keys, int count,
                           unsigned max_length);

// True when the block body, after white space, starts with a digit: the
// key-less form of the older state texts.
bool state_block_starts_with_digit(std::istream& in);

// A state value as atof reads it (the number at its start, 0 when it starts
// with none) in every locale. False for a value that is not a finite float
// ("nan", "inf", "1e39"): the caller keeps what it has.
bool state_value_float(const std::string& word, float* value);

// The same for values that must be numbers: false as well for a value that
// does not start with one.
bool state_value_strict_float(const std::string& word, float* value);

// The channel 1..count that a key of a numbered family names: base itself is
// channel 1, base followed by one digit 2..count the channel of that digit
// ("amplitude", "amplitude2", ...); 0 for any other key.
int state_channel_key(const std::string& key, const char* base, int count);

// Reads groups of count values up to the block's "}" (which may end a group
// early) and hands each finite value to take(channel 1..count, value).
template <class Take>
void state_read_value_groups(std::istream& in, int count, Take take) {
  std::string word;
  for (;;) {
    for (int k = 1; k <= count; ++k) {
      if (!state_next_value(in, word))
        return;
      float value;
      if (state_value_float(word, &value))
        take(k, value);
    }
  }
}

// How a block of channel values without keys is taken.
enum t_keyless_values {
  KEYLESS_SKIPPED, // the type has only the key form: pairs are read as key and value
  KEYLESS_SET,     // each channel takes its value at once
  KEYLESS_RAMPED   // each channel ramps to its value
};

// Loads the block of a module whose channels 1..count are linear ramps.
// When keyless allows it and the block starts with a digit, the block is
// groups of count values, channel 1 first; otherwise it is pairs of key and
// value, where key_base names channel 1 and key_base followed by a digit
// 2..count the others ("amplitude", "amplitude2", ...), each taking its value
// at once. Unknown keys and values that are not finite are skipped.
void state_load_channels(std::istream& in, t_linear_ramp* channels, int count,
                         const char* key_base, t_keyless_values keyless);

// A load slot body that reads key and value words up to the block's "}" and
// ignores them. Answers 0.
int module_skip_state_block(t_module* module, std::istream& in);
