/*
 * Converts sequencer patterns, songs and single keyed values between memory and text. A pattern is
 * one "p" line of hexadecimal words: the button, a flags word, then the packed steps. Writers pack
 * the steps and hand the words to write_line; readers parse the line into a local array first, so
 * a rejected line leaves the pattern as it was. Songs are plain decimal numbers, read by one
 * routine that takes its number source as a parameter. The line reader and the word-based number
 * source leave a closing "}" unread, so the caller's loop can see the block end.
 */
#include "modules/midi/sequencer_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/state_text.h"
#include "platform/locale_numbers.h"

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x * scale truncated toward zero into one byte of a step word; a value
// outside the int range (or not a number) gives 0 instead of undefined
// conversion.
uint32_t float_byte(float x, float scale) {
  const float v = x * scale;
  // The test is written negated because comparisons with NaN are false, so NaN takes the return as
  // well.
  if (!(v > -2147483648.0f && v < 2147483648.0f))
    return 0;
  // The mask keeps a value from spilling into the neighbouring bytes of the word: 0.5 at scale 128
  // gives 0x40, while 256 becomes 0 rather than a carry.
  return static_cast<uint32_t>(static_cast<int>(v)) & 0xffu;
}

// Wraps instead of clamping: 300 becomes 44. Without the mask, the sign bits of a negative value
// would overwrite the higher bytes of the step word.
uint32_t int_byte(int v) { return static_cast<uint32_t>(v) & 0xffu; }

// Packs four bits each for the random, requested and last step, from bit 0 upward, and glide in
// bit 12. The clamps keep each step inside its four bits. Steps 15, 15, 15 without glide give fff;
// take_tail undoes the packing.
uint32_t flags_word(int random_last_step, int requested_last_step, int last_step, int glide) {
  return static_cast<uint32_t>(clamp_int(random_last_step, 0, 15)) |
         static_cast<uint32_t>(clamp_int(requested_last_step, 0, 15)) << 4 |
         static_cast<uint32_t>(clamp_int(last_step, 0, 15)) << 8 | (glide ? 1u << 12 : 0u);
}

// Writes "p", the button, the flags and the given words, each followed by
// one blank, and the line end. Formatted by hand so that the stream's base
// and flags are never touched.
template <class Pattern>
void write_line(std::ostream& out, const Pattern& p, const uint32_t* words, int count) {
  char text[32];
  std::string line = "p ";
  // The cast prints a negative button as its 32-bit pattern, -1 as ffffffff, which take_tail turns
  // back into the signed value.
  std::snprintf(text, sizeof text, "%x ", static_cast<uint32_t>(p.last_step_button));
  line += text;
  std::snprintf(text, sizeof text, "%x ",
                flags_word(p.random_last_step, p.requested_last_step, p.last_step, p.glide));
  line += text;
  for (int k = 0; k < count; ++k) {
    std::snprintf(text, sizeof text, "%x ", words[k]);
    line += text;
  }
  line += '\n';
  out << line;
  out.flush();
}

// Answers -1 for anything that is not a digit. Both letter cases are accepted, although write_line
// emits lower case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A whole word of hexadecimal digits that fits 32 bits.
bool parse_hex_word(const char*& p, uint32_t* value) {
  // The pointer is the caller's own, so successive calls walk along the line. No line feed is
  // tested for, because getline has already removed it.
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
    ++p;
  uint64_t v = 0;
  int digits = 0;
  for (; *p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f'; ++p) {
    const int d = hex_digit(*p);
    if (d < 0)
      return false;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checked after every digit: v is then at most 32 bits before the next multiplication and the
    // 64-bit sum can't overflow. Leading zeros do no harm.
    if (v > 0xffffffffull)
      return false;
    ++digits;
  }
  // No digits means the line ended before all the words were found, so a short line is refused.
  if (digits == 0)
    return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Reads one pattern line: "p" and count hexadecimal words. False, with the
// line consumed, when the line is not a whole pattern line. A "}" where the
// line should start is left unread (the block ends there).
bool read_line_words(std::istream& in, uint32_t* words, int count) {
  state_skip_space(in);
  // sgetc only peeks, so the brace is still there for the caller.
  if (!in.good() || in.rdbuf()->sgetc() == '}')
    return false;
  std::string line;
  std::getline(in, line);
  if (in.fail() && !in.eof())
    return false;
  if (in.fail())
    in.clear(std::ios_base::eofbit); // a last line without its line end
  const char* p = line.c_str();
  // The "p" must stand alone as a word: "p 7f" passes here, "pattern" does not.
  if (p[0] != 'p' || !(p[1] == '\0' || p[1] == ' ' || p[1] == '\t' || p[1] == '\r'))
    return false;
  ++p;
  for (int k = 0; k < count; ++k)
    if (!parse_hex_word(p, &words[k]))
      return false;
  // Text after the last needed word is not looked at; it went with the line.
  return true;
}

// Unpacks the two leading words of a line, the reverse of flags_word. The four-bit masks already
// hold the steps within 0..15, so no clamp is needed.
template <class Pattern> void take_tail(Pattern* p, const uint32_t* words) {
  p->last_step_button = static_cast<int32_t>(words[0]);
  p->random_last_step = static_cast<int>(words[1] & 0xfu);
  p->requested_last_step = static_cast<int>((words[1] >> 4) & 0xfu);
  p->last_step = static_cast<int>((words[1] >> 8) & 0xfu);
  p->glide = (words[1] >> 12) & 1u ? 1 : 0;
}

// Two bits per step, step 0 in bits 31 and 30.
uint32_t pair_word(const int* high, const int* low, int stride) {
  uint32_t w = 0;
  // Step s owns bits 31-2s and 30-2s, so 16 steps fill the word exactly. Only the value 1 sets a
  // bit. With high set on step 0 and low on step 1 the result is 0x90000000.
  for (int s = 0; s < SEQ_STEPS; ++s) {
    if (high[s * stride] == 1)
      w |= 1u << (31 - 2 * s);
    if (low[s * stride] == 1)
      w |= 1u << (30 - 2 * s);
  }
  return w;
}

// The full 16 steps. Button 127 is the one seq_last_step_button also falls back to when no shorter
// length is chosen.
template <class Pattern> void default_tail(Pattern* p) {
  p->last_step = 15;
  p->requested_last_step = 15;
  p->last_step_button = 127;
  p->random_last_step = 15;
  p->glide = 0;
}

// Tells a word that looks like a number from one that does not, after blanks, a sign and a point;
// "-.5" counts. seq_word_float needs this to interpret a failed parse.
bool is_number_start(const std::string& word) {
  const char* p = word.c_str();
  while (*p == ' ' || *p == '\t')
    ++p;
  if (*p == '+' || *p == '-')
    ++p;
  if (*p == '.')
    ++p;
  return *p >= '0' && *p <= '9';
}

} // namespace

// --- defaults ------------------------------------------------------------------

void seq_pattern_default(t_seq_note_pattern* p) {
  for (t_seq_note_step& s : p->steps)
    s = t_seq_note_step{60, 63, 0.7874f, 0.0f, 0, 0};
  default_tail(p);
}

void seq_pattern_default(t_seq_cv_pattern* p) {
  // Sixteen values of 64 are saved as four words of 40404040.
  for (t_seq_cv_step& s : p->steps)
    s.value = 64;
  default_tail(p);
}

void seq_pattern_default(t_seq_dg_pattern* p) {
  for (t_seq_dg_step& s : p->steps)
    s = t_seq_dg_step{0, 0, 0.0f, 0.0f};
  default_tail(p);
}

void seq_pattern_default(t_seq_sg_pattern* p) {
  for (t_seq_sg_step& s : p->steps)
    s.gate = 0;
  default_tail(p);
}

void sequencer_song_reset(t_seq_song* songs, int index) {
  // Null is a normal case for a record type that holds no songs.
  if (!songs || index < 0 || index >= SEQ_SONGS)
    return;
  t_seq_song& s = songs[index];
  std::memset(s.rows, 0, sizeof s.rows);
  s.position = 0;
  s.top_row = 0;
  s.loop_start = 0;
  s.loop_target = 1;
  s.loop_counter = 1;
  s.repeat_target = 1;
  s.repeat_counter = 0;
  // Row 0 is then the last row, so a reset song still writes one row of zeros.
  s.last_row = 0;
  s.start_row = 0;
}

// --- pattern lines -------------------------------------------------------------

void sequencer_pattern_write(std::ostream& out, const t_seq_note_pattern& p) {
  uint32_t words[SEQ_STEPS + 1];
  int gates[SEQ_STEPS], slides[SEQ_STEPS];
  for (int s = 0; s < SEQ_STEPS; ++s) {
    const t_seq_note_step& st = p.steps[s];
    // From the top byte down: note, fine, shift, velocity. Note 60, fine 63, shift 0.5 and
    // velocity 1.0 pack to 3c3f407f. sequencer_pattern_read must use the same order and scales.
    words[s] = int_byte(st.note) << 24 | int_byte(st.fine) << 16 | float_byte(st.shift, 128.0f) << 8 |
               float_byte(st.velocity, 127.0f);
    gates[s] = st.gate;
    slides[s] = st.slide;
  }
  words[SEQ_STEPS] = pair_word(gates, slides, 1);
  write_line(out, p, words, SEQ_STEPS + 1);
}

void sequencer_pattern_write_cv(std::ostream& out, const t_seq_cv_pattern& p) {
  uint32_t words[4];
  // Four steps to a word, the earliest in the top byte: values 1, 2, 3, 4 make 0x01020304, printed
  // as 1020304. The lost leading zero does not matter to the parser.
  for (int k = 0; k < 4; ++k)
    words[k] = int_byte(p.steps[4 * k].value) << 24 | int_byte(p.steps[4 * k + 1].value) << 16 |
               int_byte(p.steps[4 * k + 2].value) << 8 | int_byte(p.steps[4 * k + 3].value);
  write_line(out, p, words, 4);
}

void sequencer_pattern_write_dg(std::ostream& out, const t_seq_dg_pattern& p) {
  uint32_t words[9];
  int gate1[SEQ_STEPS], gate2[SEQ_STEPS];
  // Word k holds steps 2k and 2k+1, the even step in the upper half.
  for (int k = 0; k < 8; ++k) {
    const t_seq_dg_step& a = p.steps[2 * k];
    const t_seq_dg_step& b = p.steps[2 * k + 1];
    words[k] = float_byte(a.shift1, 128.0f) << 24 | float_byte(a.shift2, 128.0f) << 16 |
               float_byte(b.shift1, 128.0f) << 8 | float_byte(b.shift2, 128.0f);
  }
  for (int s = 0; s < SEQ_STEPS; ++s) {
    gate1[s] = p.steps[s].gate1;
    gate2[s] = p.steps[s].gate2;
  }
  words[8] = pair_word(gate1, gate2, 1);
  write_line(out, p, words, 9);
}

void sequencer_pattern_write_sg(std::ostream& out, const t_seq_sg_pattern& p) {
  // One bit per step with step 0 in bit 15: gates on steps 0, 4, 8 and 12 give 8888.
  uint32_t gates = 0;
  for (int s = 0; s < SEQ_STEPS; ++s)
    if (p.steps[s].gate == 1)
      gates |= 1u << (15 - s);
  write_line(out, p, &gates, 1);
}

void sequencer_pattern_read(std::istream& in, t_seq_note_pattern* p) {
  uint32_t w[2 + SEQ_STEPS + 1];
  // Nothing is stored until the whole line has parsed, so the pattern is never left half replaced.
  if (!read_line_words(in, w, 2 + SEQ_STEPS + 1))
    return;
  take_tail(p, w);
  const uint32_t gates = w[2 + SEQ_STEPS];
  for (int s = 0; s < SEQ_STEPS; ++s) {
    const uint32_t x = w[2 + s];
    t_seq_note_step& st = p->steps[s];
    st.note = static_cast<int>(x >> 24);
    st.fine = static_cast<int>((x >> 16) & 0xffu);
    st.shift = static_cast<float>((x >> 8) & 0xffu) / 128.0f;
    st.velocity = static_cast<float>(x & 0xffu) / 127.0f;
    // Same bit positions as pair_word: gate in the upper bit of the pair, slide in the lower.
    st.gate = static_cast<int>((gates >> (31 - 2 * s)) & 1u);
    st.slide = static_cast<int>((gates >> (30 - 2 * s)) & 1u);
  }
}

void sequencer_pattern_read_cv(std::istream& in, t_seq_cv_pattern* p) {
  uint32_t w[2 + 4];
  if (!read_line_words(in, w, 2 + 4))
    return;
  take_tail(p, w);
  // Step 6, for example, comes from w[3] shifted right by 8.
  for (int s = 0; s < SEQ_STEPS; ++s)
    p->steps[s].value = static_cast<int>((w[2 + s / 4] >> (24 - 8 * (s % 4))) & 0xffu);
}

void sequencer_pattern_read_dg(std::istream& in, t_seq_dg_pattern* p) {
  uint32_t w[2 + 9];
  if (!read_line_words(in, w, 2 + 9))
    return;
  take_tail(p, w);
  const uint32_t gates = w[2 + 8];
  for (int s = 0; s < SEQ_STEPS; ++s) {
    // Moves the step's half into the low 16 bits: step 4 is w[4] shifted by 16, step 5 is w[4]
    // unshifted. The masks below remove the other step's bits.
    const uint32_t x = w[2 + s / 2] >> (s % 2 ? 0 : 16);
    t_seq_dg_step& st = p->steps[s];
    st.shift1 = static_cast<float>((x >> 8) & 0xffu) / 128.0f;
    st.shift2 = static_cast<float>(x & 0xffu) / 128.0f;
    st.gate1 = static_cast<int>((gates >> (31 - 2 * s)) & 1u);
    st.gate2 = static_cast<int>((gates >> (30 - 2 * s)) & 1u);
  }
}

void sequencer_pattern_read_sg(std::istream& in, t_seq_sg_pattern* p) {
  uint32_t w[2 + 1];
  if (!read_line_words(in, w, 2 + 1))
    return;
  take_tail(p, w);
  for (int s = 0; s < SEQ_STEPS; ++s)
    p->steps[s].gate = static_cast<int>((w[2] >> (15 - s)) & 1u);
}

template <class Pattern>
void seq_read_pattern_lines(std::istream& in, Pattern* patterns, int count) {
  // Takes the lines beyond the pattern array, which must still be consumed so that the text after
  // them is read correctly.
  Pattern scratch{};
  for (int k = 0; k < count; ++k) {
    state_skip_space(in);
    // The count comes from the text and may exceed the lines present; stopping here keeps the
    // brace for the caller.
    if (!in.good() || in.rdbuf()->sgetc() == '}')
      return;
    // A malformed line is consumed and still uses up its index, so the patterns after it keep
    // their places.
    seq_pattern_read(in, k < SEQ_PATTERNS ? &patterns[k] : &scratch);
  }
}

// The template body is visible only here, so each pattern type that other sources use needs its
// instantiation.
template void seq_read_pattern_lines(std::istream&, t_seq_note_pattern*, int);
template void seq_read_pattern_lines(std::istream&, t_seq_cv_pattern*, int);
template void seq_read_pattern_lines(std::istream&, t_seq_dg_pattern*, int);
template void seq_read_pattern_lines(std::istream&, t_seq_sg_pattern*, int);

// --- keyed text ------------------------------------------------------------------

namespace {

void write_key_text(std::ostream& out, const char* indent, const char* key, const char* value) {
  std::string line = indent ? indent : "";
  line += key;
  const size_t length = std::strlen(key);
  // Without this test a longer key would make the unsigned difference wrap to a huge padding
  // length.
  if (length < SEQ_KEY_WIDTH)
    line.append(SEQ_KEY_WIDTH - length, ' ');
  line += value;
  line += '\n';
  out << line;
}

} // namespace

void seq_write_key_int(std::ostream& out, const char* indent, const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  write_key_text(out, indent, key, text);
}

void seq_write_key_float(std::ostream& out, const char* indent, const char* key, float value) {
  char text[32];
  kvf_format_float(text, sizeof text, value, 6);
  write_key_text(out, indent, key, text);
}

int seq_word_int(const std::string& word) { return state_leading_int(word); }

bool seq_word_float(const std::string& word, float* value) {
  double d = 0.0;
  if (!kvf_parse_double(word.c_str(), &d)) {
    // A failed parse has two outcomes: a word that starts like a number is refused, and any other
    // word counts as 0.
    if (is_number_start(word))
      return false; // a number too large for a double
    d = 0.0;
  }
  // The bound is the float range; converting a larger double to float would be undefined.
  if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38)
    return false;
  *value = static_cast<float>(d);
  return true;
}

// --- songs ---------------------------------------------------------------------

void sequencer_song_write(std::ostream& out, const char* indent, const t_seq_song* songs,
                          int current_song, int mode) {
  seq_write_key_int(out, indent, "current_song", current_song);
  seq_write_key_int(out, indent, "mode", mode);
  seq_write_key_int(out, indent, "songs", SEQ_SONGS);
  std::string line;
  char text[16];
  auto put = [&](int v) {
    std::snprintf(text, sizeof text, "%d ", v);
    line += text;
  };
  for (int k = 0; k < SEQ_SONGS; ++k) {
    const t_seq_song& s = songs[k];
    line.clear();
    put(s.top_row);
    put(s.last_row);
    put(s.start_row);
    // last_row is inclusive, so 1 writes two rows and the line holds 3 + 2 * 5 = 13 numbers. With
    // -1 no row follows the three leading numbers.
    for (int r = 0; r <= s.last_row && r < SEQ_ROWS; ++r) {
      const t_seq_row& row = s.rows[r];
      put(row.pattern);
      put(row.mark);
      put(row.loop_count);
      put(row.repeats);
      put(row.row_play_mode);
    }
    line += '\n';
    out << line;
  }
}

bool seq_int_from_word(std::istream& in, int* value) {
  state_skip_space(in);
  if (!in.good() || in.rdbuf()->sgetc() == '}')
    return false; // the block ends here; its brace stays for the caller
  std::string word;
  // An overlong word yields 0 but still counts as one number, which keeps the numbers after it in
  // their positions.
  const int read = state_read_word(in, word, 127);
  if (read == STATE_WORD_NONE)
    return false;
  *value = read == STATE_WORD_OK ? state_leading_int(word) : 0;
  return true;
}

// The number source for positional text, interchangeable with seq_int_from_word.
bool seq_int_extracted(std::istream& in, int* value) { return state_read_int(in, value); }

// Reads three leading numbers, then five per row, from whichever source is passed. A null song
// consumes the same numbers without storing them.
bool seq_song_read_numbers(std::istream& in, t_seq_song* song, t_seq_int_source next) {
  int top = 0, last = 0, start = 0;
  if (!next(in, &top) || !next(in, &last) || !next(in, &start))
    return false;
  if (song) {
    song->top_row = clamp_int(top, 0, SEQ_TOP_ROW_MAX);
    // -1 stands for no rows. The loop below runs on the unclamped number, since that tells how
    // many rows the text holds; its long long counter lets it end even at the largest int.
    song->last_row = clamp_int(last, -1, SEQ_ROWS - 1);
    song->start_row = clamp_int(start, 0, SEQ_ROWS - 1);
  }
  // Rows past 999 are read and dropped so that the text after them parses.
  for (long long r = 0; r <= last; ++r) {
    // A row is gathered completely before it is stored, so text ending inside a row leaves that
    // row untouched.
    int v[5];
    for (int& x : v)
      if (!next(in, &x))
        return false;
    if (song && r < SEQ_ROWS)
      song->rows[r] = t_seq_row{v[0], v[1], v[2], v[3], v[4]};
  }
  return true;
}

bool sequencer_song_read(std::istream& in, const std::string& key, const std::string& value,
                         t_seq_song* songs, int* current_song, int* mode) {
  if (key == "current_song") {
    const int v = seq_word_int(value);
    if (v >= 0 && v < SEQ_SONGS)
      *current_song = v;
    // True means the key belongs to the songs, even when its value was out of range and dropped.
    return true;
  }
  if (key == "mode") {
    *mode = seq_word_int(value);
    return true;
  }
  if (key != "songs")
    return false;
  // All songs are cleared first, so songs and rows absent from the text do not keep old contents.
  for (int k = 0; k < SEQ_SONGS; ++k)
    sequencer_song_reset(songs, k);
  const int count = seq_word_int(value);
  // Songs past the eighth are read and dropped.
  for (int k = 0; k < count; ++k)
    if (!seq_song_read_numbers(in, k < SEQ_SONGS ? &songs[k] : nullptr, seq_int_from_word))
      break;
  return true;
}

void seq_song_export(std::ostream& out, const char* separator, const t_seq_song& song) {
  const std::string sep = separator ? separator : "";
  std::string text;
  char number[16];
  auto put = [&](int v) {
    std::snprintf(number, sizeof number, "%d", v);
    // The separator goes before every number, the first on a line included: with "," a row 2 0 1 3
    // 0 becomes ",2,0,1,3,0".
    text += sep;
    text += number;
  };
  put(song.top_row);
  text += '\n';
  put(song.last_row);
  text += '\n';
  put(song.start_row);
  text += '\n';
  for (int r = 0; r <= song.last_row && r < SEQ_ROWS; ++r) {
    const t_seq_row& row = song.rows[r];
    put(row.pattern);
    put(row.mark);
    put(row.loop_count);
    put(row.repeats);
    put(row.row_play_mode);
    text += '\n';
  }
  out << text;
}

void seq_song_import(std::istream& in, t_seq_song* songs, int index) {
  if (!songs || index < 0 || index >= SEQ_SONGS)
    return;
  // The old song is gone from here on, even if the text turns out to be empty or broken.
  sequencer_song_reset(songs, index);
  // A further sequence in the same text is read into the same song, overwriting the rows it names.
  while (!state_next_token(in)) {
    if (!seq_song_read_numbers(in, &songs[index], seq_int_from_word))
      break;
  }
}
