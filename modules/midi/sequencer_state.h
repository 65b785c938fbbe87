// The musical state of the step sequencers: pattern and song records and
// their text forms.
//
// Every sequencer holds 33 pattern records of one step kind (patterns 0..31,
// which the user edits and which are saved, and record 32, the empty pattern,
// which keeps its defaults and is what a song row without a pattern plays);
// the song-holding types also hold 8 songs of 1000 rows.
//
// Pattern line (hexadecimal, every token followed by one blank):
//   p <last_step_button> <flags> <step words...> [<gate word>]
// flags: bits 0-3 random_last_step, 4-7 requested_last_step, 8-11 last_step,
// bit 12 glide. Song line (decimal, every number followed by one blank):
//   <top_row> <last_row> <start_row> then five ints per row 0..last_row.
//
// All records keep their indexes in range whatever the text says: the
// readers clamp last steps to 0..15, top_row to 0..990, start_row to
// 0..999 and last_row to -1..999, and numbers that do not fit are dropped.
#pragma once

#include <iosfwd>
#include <string>

enum {
  SEQ_STEPS = 16,
  SEQ_PATTERNS = 32,         // saved, editable patterns
  SEQ_EMPTY_PATTERN = 32,    // the record a song row without pattern plays
  SEQ_PATTERN_RECORDS = 33,
  SEQ_SONGS = 8,
  SEQ_ROWS = 1000,
  SEQ_TOP_ROW_MAX = 990,     // the song editor shows nine rows from top_row
  SEQ_LAST_STEP_BUTTON = 112 // GUI id of the last-step button of step 0
};

// Step kinds.
struct t_seq_note_step {
  int note;       // 0..127
  int fine;       // 0..127, 63 = no detune
  float velocity; // 0..1
  float shift;    // delay within the step, in step lengths
  int gate;       // 0 or 1
  int slide;      // 0 or 1
};

struct t_seq_cv_step {
  int value; // 0..127
};

struct t_seq_dg_step {
  int gate1;
  int gate2;
  float shift1;
  float shift2;
};

struct t_seq_sg_step {
  int gate;
};

template <class Step> struct t_seq_pattern {
  Step steps[SEQ_STEPS];
  int last_step;           // 0..15: the pattern plays steps 0..last_step
  int requested_last_step; // becomes last_step at the end of a pass
  int last_step_button;    // GUI id of the lit last-step button (127: none)
  int random_last_step;    // the last_step the random order was drawn for
  int glide;               // nonzero: on (the CV kinds glide)
};

typedef t_seq_pattern<t_seq_note_step> t_seq_note_pattern;
typedef t_seq_pattern<t_seq_cv_step> t_seq_cv_pattern;
typedef t_seq_pattern<t_seq_dg_step> t_seq_dg_pattern;
typedef t_seq_pattern<t_seq_sg_step> t_seq_sg_pattern;

// Creation defaults of every pattern record of a kind.
void seq_pattern_default(t_seq_note_pattern* pattern);
void seq_pattern_default(t_seq_cv_pattern* pattern);
void seq_pattern_default(t_seq_dg_pattern* pattern);
void seq_pattern_default(t_seq_sg_pattern* pattern);

struct t_seq_row {
  int pattern;       // 0 ends the song; n in 1..32 plays pattern n - 1
  int mark;          // 0 none, 1 loop start, 2 loop end
  int loop_count;    // passes through the loop (loop-start rows)
  int repeats;       // plays of the row's pattern (0 plays once, like 1)
  int row_play_mode; // 0 keep, 1..5 switch to play mode 0..4
};

struct t_seq_song {
  t_seq_row rows[SEQ_ROWS];
  int position;       // row playing now
  int top_row;        // first row the song editor shows (0..990)
  int loop_start;     // row of the last loop-start mark passed
  int loop_target;    // loop count of that mark
  int loop_counter;   // passes through the loop so far
  int repeat_target;  // repeats of the row playing now
  int repeat_counter; // plays of the row playing now so far
  int last_row;       // highest row in use (-1: none); rows 0..last_row are saved
  int start_row;      // row at which the song starts and restarts
};

// Puts song index of the array of 8 into its reset state (an index outside
// 0..7 changes nothing).
void sequencer_song_reset(t_seq_song* songs, int index);

// Pattern lines of the four kinds. The writers leave the stream's flags as
// they were. A reader takes one line (up to and including its line end): a
// line whose first word is not "p", or that is cut short or holds a word
// that is not a 32-bit hexadecimal number, leaves the pattern unchanged.
void sequencer_pattern_write(std::ostream& out, const t_seq_note_pattern& pattern);
void sequencer_pattern_write_cv(std::ostream& out, const t_seq_cv_pattern& pattern);
void sequencer_pattern_write_dg(std::ostream& out, const t_seq_dg_pattern& pattern);
void sequencer_pattern_write_sg(std::ostream& out, const t_seq_sg_pattern& pattern);
void sequencer_pattern_read(std::istream& in, t_seq_note_pattern* pattern);
void sequencer_pattern_read_cv(std::istream& in, t_seq_cv_pattern* pattern);
void sequencer_pattern_read_dg(std::istream& in, t_seq_dg_pattern* pattern);
void sequencer_pattern_read_sg(std::istream& in, t_seq_sg_pattern* pattern);

// Overloads by record type, for code written once for every kind.
inline void seq_pattern_write(std::ostream& out, const t_seq_note_pattern& p) { sequencer_pattern_write(out, p); }
inline void seq_pattern_write(std::ostream& out, const t_seq_cv_pattern& p) { sequencer_pattern_write_cv(out, p); }
inline void seq_pattern_write(std::ostream& out, const t_seq_dg_pattern& p) { sequencer_pattern_write_dg(out, p); }
inline void seq_pattern_write(std::ostream& out, const t_seq_sg_pattern& p) { sequencer_pattern_write_sg(out, p); }
inline void seq_pattern_read(std::istream& in, t_seq_note_pattern* p) { sequencer_pattern_read(in, p); }
inline void seq_pattern_read(std::istream& in, t_seq_cv_pattern* p) { sequencer_pattern_read_cv(in, p); }
inline void seq_pattern_read(std::istream& in, t_seq_dg_pattern* p) { sequencer_pattern_read_dg(in, p); }
inline void seq_pattern_read(std::istream& in, t_seq_sg_pattern* p) { sequencer_pattern_read_sg(in, p); }

// --- keyed text ------------------------------------------------------------

// Width to which the keys of a sequencer's value lines are padded.
enum { SEQ_KEY_WIDTH = 18 };

// "<indent><key padded to 18 columns><value>\n"; floats as the stream's
// default notation writes them (six significant digits), in every locale.
void seq_write_key_int(std::ostream& out, const char* indent, const char* key, int value);
void seq_write_key_float(std::ostream& out, const char* indent, const char* key, float value);

// Conversions of a value word as the standard decimal conversions do: the
// longest leading number counts, a word without one gives 0. The int is held
// within the int range. The float answers false for a number that is not
// finite as a float (nan, inf, 1e99): such a value is refused.
int seq_word_int(const std::string& word);
bool seq_word_float(const std::string& word, float* value);

// Reads the value of a "patterns" key: count pattern lines, each after
// skipping white space, into patterns 0.. (lines past the 32 saved patterns
// are read and dropped). Ends early at the end of the text.
template <class Pattern>
void seq_read_pattern_lines(std::istream& in, Pattern* patterns, int count);

// --- songs -----------------------------------------------------------------

// The song lines of the keyed form: "current_song", "mode", "songs 8" and
// the 8 song lines.
void sequencer_song_write(std::ostream& out, const char* indent, const t_seq_song* songs,
                          int current_song, int mode);

// Where a song's numbers come from: one int each call; false at the end of
// the text or when the stream failed (the song is left as far as it got).
typedef bool (*t_seq_int_source)(std::istream& in, int* value);

// A blank-separated word of at most 127 characters, converted as a decimal
// integer (a word without a number gives 0); false at the end of the text
// or at a "}", which stays unread.
bool seq_int_from_word(std::istream& in, int* value);
// A decimal integer as formatted extraction reads it (fails on a non-number).
bool seq_int_extracted(std::istream& in, int* value);

// Reads top_row, last_row, start_row and rows 0..last_row of five numbers
// into song (rows past 999, and everything when song is null, are read and
// dropped). False when the numbers ran out.
bool seq_song_read_numbers(std::istream& in, t_seq_song* song, t_seq_int_source next);

// Applies "current_song", "mode" or "songs" of the keyed form; false for any
// other key. "songs" N resets all 8 songs and reads N song records (records
// past the eighth are read and dropped).
bool sequencer_song_read(std::istream& in, const std::string& key, const std::string& value,
                         t_seq_song* songs, int* current_song, int* mode);

// Export of one song (table code 10001): separator, top_row, newline;
// separator, last_row, newline; separator, start_row, newline; then per row
// 0..last_row its five numbers each after the separator, and a newline.
void seq_song_export(std::ostream& out, const char* separator, const t_seq_song& song);

// Import of one song (table code 10001) into songs[index] (0..7): resets the
// song, then reads groups of numbers until the closing brace or the end of
// the text; a further group overwrites the same song again.
void seq_song_import(std::istream& in, t_seq_song* songs, int index);

// Table codes of the text exchange.
enum { SEQ_TABLE_PATTERN = 10000, SEQ_TABLE_SONG = 10001 };
