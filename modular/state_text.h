// Module state text: the brace-block text in which a graph's modules save
// their settings and from which they are restored.
//
//   main_synth ls version 1
//   {
//     osc osc1 version 2
//     {
//        gain 0.5
//     }
//   }
//
// Per module a header line (indent, type id, instance name, "version" and the
// module's version), a "{" line, the module's own lines (its save slot, with
// the indent extended by two blanks), the blocks of its children one level
// deeper, and a "}" line. Words are separated by white space. The reader also
// takes a header without the "version" part; such a block keeps the version
// of the previous block of the same reading (1 for the first).
//
// Texts are written and read the same in every process locale. Reading is
// tolerant: blocks of unknown or unsaved modules are skipped whole, unknown
// keys are ignored, and a truncated or malformed text ends the reading with a
// failure answer instead of looping or reading past a buffer.
//
// The streams must be seekable for voice copies to re-read their master's
// block (std::stringstream and std::istringstream are).
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"

// Longest words the reader takes: keys of a default block, their values (wide
// enough for a text parameter's hexadecimal value of up to 1 MiB: a MIDI file
// player keeps whole files in its state that way), and the words of a block
// header (type ids and instance names). A longer word is consumed and skipped
// and makes the reading answer failure.
enum : unsigned {
  STATE_KEY_MAX = 255,
  STATE_VALUE_MAX = 2u << 20,
  STATE_HEADER_WORD_MAX = 1023
};

// Writes the blocks of the module and, except at the outermost level (empty
// indent), of its following siblings. Modules whose save_flag is 0 are left
// out with their subtrees. Answers 0.
int state_write_tree(t_module* first, std::ostream& out, const char* indent);

// Reads blocks until the end of the text or a "}" that closes an enclosing
// block (left unread). With by_name each block goes to the module of its
// instance name among first, its siblings and the descendants reachable from
// them; without it every block goes to first. Answers 0, or -1 when the text
// ended inside a block or a header, a header could not be read, or, at the
// outermost reading, a word was too long or a "}" closes no block; blocks read
// before a failure stay loaded.
int state_read_tree(t_module* first, std::istream& in, bool by_name);

// Loads one block body into the module and then into each of its voice copies
// (newest first), every reader starting at the same stream position.
void module_load_block(t_module* module, std::istream& in, const char* type_id, int version);

// state_version for the block about to be read: version when the type ids are
// equal and the module's own version is at least version, else the module's
// own version.
void module_set_load_version(t_module* module, const char* type_id, int version);

// Skips the rest of a block whose "{" has been read, nested blocks included,
// and the white-space character after its closing "}". True when the block
// was closed, false when the text ended first.
bool state_skip_block(std::istream& in);

// Skips white space; true when the next character is "}" (consumed). True as
// well when the text has ended or the stream can no longer be read, so that
// every key-value loop ends; otherwise false with nothing consumed.
bool state_next_token(std::istream& in);

// Skips white space (blank, tab, line end, vertical tab, form feed).
void state_skip_space(std::istream& in);

// Results of state_read_word.
enum { STATE_WORD_NONE = 0, STATE_WORD_OK = 1, STATE_WORD_TOO_LONG = 2 };

// Reads one white-space-delimited word into word. STATE_WORD_NONE when the
// text has ended (word empty); STATE_WORD_TOO_LONG when the word has more than
// max_length characters: it is consumed whole, word is left empty and the
// stream is marked so that the outermost state_read_tree answers failure.
int state_read_word(std::istream& in, std::string& word, unsigned max_length);

// A decimal int as formatted extraction reads it (white space, a sign,
// digits; the rest stays unread), and a float given as one whole word ("0.5",
// "-1e-3", "inf"), both the same in every locale. False, with the stream
// marked failed, when none can be read or the int is out of range.
bool state_read_int(std::istream& in, int* value);
bool state_read_float(std::istream& in, float* value);

// The integer at the start of a text as atoi reads it (leading blanks, a
// sign, digits; 0 when there are none), held within the int range.
int state_leading_int(const std::string& text);

// The two lookups of the reader. Both walk from first along its sibling
// chain, then along the chain of the last module's children, and so on down.
// module_find_in_tree compares names with module_name_equals;
// module_find_by_name_prefixed strips the identifier prefix from every name
// that carries one and compares the rest exactly.
t_module* module_find_in_tree(t_module* first, const char* name);
t_module* module_find_by_name_prefixed(t_module* first, const char* name);

// The default save slot: one line per parameter of the module's list, in list
// order ("<indent> <name> <value text>"), leaving out nameless parameters and
// those flagged PARAM_NO_SAVE. Answers 0.
int module_default_save(t_module* module, std::ostream& out, const char* indent);

// The default load slot. A container reads its children's blocks by name and
// its own "}". Any other module reads key-value lines up to its "}": the key
// names a parameter, the value is the rest of the key's line as one word
// (empty when the line holds no more). Parameters flagged PARAM_NO_LOAD, or
// PARAM_KEEP_ON_LOAD while the module's load_filter is set, and keys that name
// no parameter are skipped; the others get Parameter::setValueText and the
// changed slot (mode 1). A saveable module then reports every parameter to its
// GUI writer. Answers 0.
int module_default_load(t_module* module, std::istream& in);

// Applies a list of settings as a whole: each pair names a parameter and
// gives its value text; the parameter takes it (Parameter::setValueText) and
// the changed slot hears of it (mode 1). Names that match no parameter are
// passed over. A saveable module then reports every PARAM_REPORT_TEXT
// parameter to its GUI writer as display text. Answers 1, or 0 when a name
// matched no parameter (or there is no module).
int module_apply_settings(t_module* module,
                          const std::vector<std::pair<std::string, std::string>>& settings);

// The record of module types that keep their state as an id-to-value table
// (the Lua-scripted module): the record followed by these fields, in order.
struct t_id_value_module {
  t_module module;
  float sample_rate;
  int block_size;
  std::map<int, float> values; // the last value set for each parameter id
};

// Save and load slots of t_id_value_module records: one line per table entry
// in ascending id order ("<indent> <id> <value>", the value with 6
// significant digits); loading passes each pair as a kind-2 message to the
// set_value slot, up to the block's "}". A pair that cannot be read marks the
// stream failed. Both answer 0.
int module_save_id_values(t_module* module, std::ostream& out, const char* indent);
int module_load_id_values(t_module* module, std::istream& in);
