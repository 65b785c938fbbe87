// Pattern lines, song lines and the song exchange of the sequencers, against
// layouts computed in the tests from the documented bit positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "modules/midi/sequencer_state.h"

namespace {

// Lowercase, without prefix or leading zeros, so 0x63 gives "63"; expected lines are built from
// this form.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// The record is zeroed before seq_pattern_default fills it, so two calls cannot differ in a field
// that the default leaves alone.
template <class Pattern> Pattern defaults() {
  Pattern p{};
  seq_pattern_default(&p);
  return p;
}

// Every expected line is lowercase and unprefixed, so a writer that inherited uppercase or
// showbase from the stream would fail in each test that calls this. The second flags check catches
// a writer that sets its own flags and does not put them back.
template <class Pattern> std::string line_of(const Pattern& p) {
  std::ostringstream out;
  out << std::uppercase << std::showbase; // flags the writer must not use or change
  const auto flags = out.flags();
  seq_pattern_write(out, p);
  EXPECT_EQ(out.flags(), flags);
  return out.str();
}

TEST(SequencerPatternLine, DefaultsOfEveryKind) {
  // After the letter come last_step_button (7f) and the flags word, whose three nibbles hold the
  // step limits at 15. Each cv word then packs four steps, one byte each, so 16 steps take four
  // words.
  const std::string cv = line_of(defaults<t_seq_cv_pattern>());
  EXPECT_EQ(cv, "p 7f fff 40404040 40404040 40404040 40404040 \n");

  // Velocity 0.7874 x 127 truncates to 99 = 0x63; note 60, fine 63.
  std::string note = "p 7f fff ";
  for (int s = 0; s < 16; ++s)
    note += "3c3f0063 ";
  EXPECT_EQ(line_of(defaults<t_seq_note_pattern>()), note + "0 \n");
  // Two steps share a word here, so 16 steps make eight words, and the ninth zero is the gate
  // word.
  EXPECT_EQ(line_of(defaults<t_seq_dg_pattern>()), "p 7f fff 0 0 0 0 0 0 0 0 0 \n");
  EXPECT_EQ(line_of(defaults<t_seq_sg_pattern>()), "p 7f fff 0 \n");
}

TEST(SequencerPatternLine, FlagsWordAndButton) {
  t_seq_sg_pattern p = defaults<t_seq_sg_pattern>();
  p.random_last_step = 2;
  p.requested_last_step = 20; // beyond the 4 bits: written as 15
  p.last_step = 9;
  p.glide = 5;                // nonzero: bit 12
  p.last_step_button = -1;
  // The sum is 19f2. The value 20 has to saturate to 15: masking it to four bits would store 4,
  // and shifting it whole would spill into last_step.
  const uint32_t flags = 2u | 15u << 4 | 9u << 8 | 1u << 12;
  EXPECT_EQ(line_of(p), "p ffffffff " + hex(flags) + " 0 \n");

  t_seq_sg_pattern back = defaults<t_seq_sg_pattern>();
  std::istringstream in(line_of(p));
  sequencer_pattern_read_sg(in, &back);
  EXPECT_EQ(back.last_step_button, -1); // read as a signed number
  EXPECT_EQ(back.random_last_step, 2);
  EXPECT_EQ(back.requested_last_step, 15);
  EXPECT_EQ(back.last_step, 9);
  // The flags word has a single bit for glide, so 5 comes back as 1.
  EXPECT_EQ(back.glide, 1);
  EXPECT_TRUE(in.good() || in.eof());
}

TEST(SequencerPatternLine, StepAndGateWordLayouts) {
  t_seq_note_pattern note = defaults<t_seq_note_pattern>();
  // The fields are note, fine, velocity, shift, gate and slide. The packed word swaps two of them:
  // shift sits in bits 8 to 15 and velocity in bits 0 to 7.
  note.steps[0] = {72, 70, 1.0f, 0.5f, 1, 0};
  note.steps[1] = {1, 2, 0.5f, 0.99f, 0, 1};
  note.steps[15] = {127, 0, 0.0f, 0.0f, 1, 1};
  std::istringstream note_in(line_of(note));
  std::string word;
  std::vector<std::string> words;
  while (note_in >> word)
    words.push_back(word);
  // Three header words, one word per step and the gate word: words[3] is step 0 and words[19]
  // holds the gates.
  ASSERT_EQ(words.size(), 3u + 16u + 1u);
  EXPECT_EQ(words[3], hex(72u << 24 | 70u << 16 | 64u << 8 | 127u));
  // 0.99 x 128 = 126.72 -> 126; 0.5 x 127 = 63.5 -> 63.
  EXPECT_EQ(words[4], hex(1u << 24 | 2u << 16 | 126u << 8 | 63u));
  // Step 0 gate in bit 31, step 1 slide in bit 28, step 15 both in bits 1 and 0.
  EXPECT_EQ(words[19], hex(1u << 31 | 1u << 28 | 3u));

  t_seq_dg_pattern dg = defaults<t_seq_dg_pattern>();
  // The fields are gate1, gate2, shift1 and shift2. Shifts are scaled by 128, so 0.25 becomes 32
  // and 0.5 becomes 64.
  dg.steps[2] = {1, 0, 0.25f, 0.5f};
  dg.steps[3] = {0, 1, 1.0f / 128.0f, 127.0f / 128.0f};
  const std::string dg_line = line_of(dg);
  // Word 1 carries steps 2 and 3.
  EXPECT_NE(dg_line.find(" " + hex(32u << 24 | 64u << 16 | 1u << 8 | 127u) + " "), std::string::npos);
  // The gate word uses bit 31 - 2s for gate1 and bit 30 - 2s for gate2: step 2 gives bit 27, step
  // 3 gives bit 24.
  EXPECT_NE(dg_line.find(" " + hex(1u << 27 | 1u << 24) + " \n"), std::string::npos);

  t_seq_sg_pattern sg = defaults<t_seq_sg_pattern>();
  sg.steps[0].gate = 1;
  sg.steps[14].gate = 1;
  // With one gate per step only 16 bits are used, and step s is bit 15 - s.
  EXPECT_EQ(line_of(sg), "p 7f fff " + hex(1u << 15 | 1u << 1) + " \n");

  t_seq_cv_pattern cv = defaults<t_seq_cv_pattern>();
  cv.steps[4].value = 0;
  cv.steps[7].value = 127;
  // Steps 4 to 7 pack to 0040407f, written without its leading zeros as 40407f. A reader therefore
  // cannot rely on words of eight digits.
  EXPECT_EQ(line_of(cv), "p 7f fff 40404040 40407f 40404040 40404040 \n");
}

TEST(SequencerPatternLine, BytesReadBackAsFractions) {
  // Velocity byte / 127, every other float byte / 128, ints unchanged.
  std::istringstream note_in("p 70 3af " + hex(200u << 24 | 5u << 16 | 96u << 8 | 100u) +
                             std::string(15 * 2, ' ') + " 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 " +
                             hex(1u << 30) + " \n");
  t_seq_note_pattern note = defaults<t_seq_note_pattern>();
  sequencer_pattern_read(note_in, &note);
  EXPECT_EQ(note.last_step_button, 0x70);
  // 200 has its top bit set; a byte taken as signed would come back as -56.
  EXPECT_EQ(note.steps[0].note, 200);
  EXPECT_EQ(note.steps[0].fine, 5);
  EXPECT_EQ(note.steps[0].shift, 96.0f / 128.0f);
  EXPECT_EQ(note.steps[0].velocity, 100.0f / 127.0f);
  EXPECT_EQ(note.steps[0].gate, 0);
  // Bit 30 is the slide of step 0, directly below its gate in bit 31.
  EXPECT_EQ(note.steps[0].slide, 1);
  EXPECT_EQ(note.steps[1].velocity, 1.0f / 127.0f);

  // The four bytes are shift1 and shift2 of step 0, then the same pair of step 1. Bit 29 of the
  // gate word is gate1 of step 1.
  std::istringstream dg_in("p 7f fff " + hex(3u << 24 | 17u << 16 | 255u << 8 | 1u) +
                           " 0 0 0 0 0 0 0 " + hex(1u << 29) + " \n");
  t_seq_dg_pattern dg = defaults<t_seq_dg_pattern>();
  sequencer_pattern_read_dg(dg_in, &dg);
  EXPECT_EQ(dg.steps[0].shift1, 3.0f / 128.0f);
  EXPECT_EQ(dg.steps[0].shift2, 17.0f / 128.0f);
  // Above 1.0: the reader does not clamp a shift.
  EXPECT_EQ(dg.steps[1].shift1, 255.0f / 128.0f);
  EXPECT_EQ(dg.steps[1].shift2, 1.0f / 128.0f);
  EXPECT_EQ(dg.steps[1].gate1, 1);
  EXPECT_EQ(dg.steps[1].gate2, 0);

  // A written line reads back to the same line, also in a stream with a
  // locale that groups digits.
  t_seq_note_pattern edited = defaults<t_seq_note_pattern>();
  // The first write truncates: velocity 0.3 x 127 = 38.1 becomes 38 and shift 0.7 x 128 = 89.6
  // becomes 89. The floats cannot survive that, so the lines are compared. Reading 38 / 127 and
  // writing it again must give 38, not 37.
  edited.steps[3] = {0, 127, 0.3f, 0.7f, 1, 1};
  const std::string line = line_of(edited);
  std::istringstream in(line);
  struct Grouping : std::numpunct<char> {
    std::string do_grouping() const override { return "\1"; }
    char do_thousands_sep() const override { return '\''; }
  };
  // The locale owns the facet, which was made with a reference count of 0, and deletes it; it must
  // not be freed here.
  in.imbue(std::locale(std::locale::classic(), new Grouping));
  t_seq_note_pattern back = defaults<t_seq_note_pattern>();
  sequencer_pattern_read(in, &back);
  EXPECT_EQ(line_of(back), line);
}

TEST(SequencerPatternLine, BadLinesLeaveThePatternAlone) {
  const std::string good = line_of(defaults<t_seq_cv_pattern>());
  // Each text breaks one rule of the line. The sign needs a check of its own in a reader, since
  // strtoul accepts "-1" and wraps it to a large value.
  const char* const bad[] = {
      "q 7f fff 40404040 40404040 40404040 40404040 \n",  // not "p"
      "px 7f fff 40404040 40404040 40404040 40404040 \n", // not the word "p"
      "p 7f fff 40404040 40404040 40404040\n",            // cut short
      "p 7f fff 40404040 4040z040 40404040 40404040 \n",  // bad hex digit
      "p 7f fff 40404040 140404040 40404040 40404040 \n", // more than 32 bits
      "p 7f -1 40404040 40404040 40404040 40404040 \n",   // a sign
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    t_seq_cv_pattern p = defaults<t_seq_cv_pattern>();
    // The value 9 makes the pattern differ from the defaults and from the good line, so a partial
    // store or a reset to defaults would show in the comparison.
    p.steps[5].value = 9;
    const std::string before = line_of(p);
    // A good line follows at once. For the text that is cut short, a reader that skips newlines
    // would fill the missing word from this line and then lose its place.
    std::istringstream in(std::string(text) + good);
    sequencer_pattern_read_cv(in, &p);
    EXPECT_EQ(line_of(p), before);
    // The bad line is consumed whole: the next line reads.
    sequencer_pattern_read_cv(in, &p);
    EXPECT_EQ(line_of(p), good);
  }
  // ffffffff fits: it reads, and the stream stays usable.
  t_seq_cv_pattern p = defaults<t_seq_cv_pattern>();
  std::istringstream in("p ffffffff ffffffff ffffffff 0 0 0\nnext");
  sequencer_pattern_read_cv(in, &p);
  EXPECT_EQ(p.last_step_button, -1);
  // All flag bits are set, and each nibble is still read on its own, so last_step is 15.
  EXPECT_EQ(p.last_step, 15);
  EXPECT_EQ(p.steps[0].value, 255);
  std::string next;
  EXPECT_TRUE(in >> next);
  EXPECT_EQ(next, "next");
}

TEST(SequencerPatternLines, CountsBeyondTheRecordsAndTheBlockEnd) {
  t_seq_sg_pattern patterns[SEQ_PATTERN_RECORDS];
  for (auto& p : patterns)
    seq_pattern_default(&p);
  t_seq_sg_pattern marked = defaults<t_seq_sg_pattern>();
  marked.steps[0].gate = 1;
  std::string text;
  for (int k = 0; k < 40; ++k)
    text += line_of(marked);
  text += "after 1\n";
  std::istringstream in(text);
  // The count exceeds the SEQ_PATTERNS lines that can be stored. The surplus lines must still be
  // consumed, or the next word would be "p" instead of "after".
  seq_read_pattern_lines(in, patterns, 40);
  for (int k = 0; k < SEQ_PATTERNS; ++k)
    EXPECT_EQ(patterns[k].steps[0].gate, 1) << k;
  EXPECT_EQ(patterns[SEQ_EMPTY_PATTERN].steps[0].gate, 0); // never written
  std::string word;
  EXPECT_TRUE(in >> word);
  EXPECT_EQ(word, "after");

  // A block that ends before the count: the brace stays.
  std::istringstream short_in(line_of(marked) + "}\nrest");
  // Only one line precedes the brace, so the brace has to end the loop, not the count. It stays in
  // the stream for whoever parses the enclosing block.
  seq_read_pattern_lines(short_in, patterns, 1000000);
  EXPECT_TRUE(short_in >> word);
  EXPECT_EQ(word, "}");
}

TEST(SequencerKeys, PaddedTo18ColumnsWithShortFloats) {
  std::ostringstream out;
  // The indent is not part of the 18 columns: current_state has 13 letters and gets 5 spaces after
  // the 4 of the indent.
  seq_write_key_int(out, "    ", "current_state", 1);
  seq_write_key_float(out, "", "tempo_coarse", 120.0f);
  seq_write_key_float(out, "", "swing", 1.0f * 0.003937008f);
  seq_write_key_float(out, "", "tempo_fine", 2.5f);
  EXPECT_EQ(out.str(), "    current_state     1\n"
                       "tempo_coarse      120\n"
                       "swing             0.00393701\n"
                       "tempo_fine        2.5\n");
  // A leading number is enough, and a word without one reads as 0 and still succeeds. Refused are
  // nan, inf and values beyond the float range: 1e39 fits a double but not a float, 1e999 fits
  // neither.
  const struct {
    const char* word;
    bool ok;
    float value;
  } floats[] = {{"12.5x", true, 12.5f}, {"abc", true, 0.0f},      {"-3", true, -3.0f},
                {"nan", false, 0.0f},   {"inf", false, 0.0f},     {"1e39", false, 0.0f},
                {"1e999", false, 0.0f}, {"3e38", true, 3e38f}};
  for (const auto& c : floats) {
    // 77 is a marker: a refused word must leave the target as it was.
    float v = 77.0f;
    EXPECT_EQ(seq_word_float(c.word, &v), c.ok) << c.word;
    EXPECT_EQ(v, c.ok ? c.value : 77.0f) << c.word;
  }
  EXPECT_EQ(seq_word_int("42abc"), 42);
  EXPECT_EQ(seq_word_int("x"), 0);
  EXPECT_EQ(seq_word_int("99999999999"), 2147483647);
}

// --- songs ------------------------------------------------------------------------

struct Songs {
  // The array is not value-initialized, so the constructor resets every song before a test reads
  // one.
  std::unique_ptr<t_seq_song[]> songs{new t_seq_song[SEQ_SONGS]};
  Songs() {
    for (int k = 0; k < SEQ_SONGS; ++k)
      sequencer_song_reset(songs.get(), k);
  }
  t_seq_song& operator[](int k) { return songs[k]; }
};

TEST(SequencerSongs, ResetState) {
  Songs s;
  s[3].rows[500] = {4, 1, 2, 3, 5};
  s[3].position = 7;
  s[3].top_row = 990;
  s[3].loop_target = 9;
  s[3].last_row = 600;
  sequencer_song_reset(s.songs.get(), 3);
  sequencer_song_reset(s.songs.get(), 8);  // outside: nothing
  sequencer_song_reset(s.songs.get(), -1);
  const t_seq_song& r = s[3];
  EXPECT_EQ(r.rows[500].pattern, 0);
  EXPECT_EQ(r.rows[500].row_play_mode, 0);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(r.top_row, 0);
  EXPECT_EQ(r.loop_start, 0);
  // Targets and the loop counter start at 1 but repeat_counter at 0, so clearing the record to
  // zeros is not the same as a reset.
  EXPECT_EQ(r.loop_target, 1);
  EXPECT_EQ(r.loop_counter, 1);
  EXPECT_EQ(r.repeat_target, 1);
  EXPECT_EQ(r.repeat_counter, 0);
  EXPECT_EQ(r.last_row, 0);
  EXPECT_EQ(r.start_row, 0);
}

TEST(SequencerSongs, KeyedLinesRoundTrip) {
  Songs s;
  s[0].top_row = 3;
  s[0].last_row = 2;
  s[0].start_row = 1;
  s[0].rows[0] = {1, 1, 2, 3, 0};
  s[0].rows[1] = {32, 0, 0, 1, 5};
  s[0].rows[2] = {2, 2, 0, 99, 1};
  // With last_row -1 a song has no rows, and its line is just the three header numbers; 999 in
  // song 7 is the other extreme, with all 1000 rows.
  s[5].last_row = -1;
  s[7].last_row = 999;
  s[7].rows[999] = {7, 0, 0, 0, 0};
  std::ostringstream out;
  sequencer_song_write(out, "  ", s.songs.get(), 5, 1);
  const std::string text = out.str();
  // Each keyed line is 22 characters long: 2 of indent, 18 of key, one digit and the newline.
  EXPECT_EQ(text.substr(0, 3 * 22), "  current_song      5\n"
                                    "  mode              1\n"
                                    "  songs             8\n");
  std::istringstream lines(text.substr(3 * 22));
  std::string line;
  std::getline(lines, line);
  // top_row, last_row and start_row come first, then last_row + 1 rows of five numbers: pattern,
  // mark, loop count, repeats and play mode.
  EXPECT_EQ(line, "3 2 1 1 1 2 3 0 32 0 0 1 5 2 2 0 99 1 ");
  std::getline(lines, line);
  // A reset song has last_row 0, which still means one row: three header zeros and five row zeros.
  EXPECT_EQ(line, "0 0 0 0 0 0 0 0 ");
  for (int k = 2; k <= 5; ++k)
    std::getline(lines, line);
  EXPECT_EQ(line, "0 -1 0 ");

  Songs back;
  back[4].rows[3].pattern = 9; // "songs" resets every song first
  int current = 0, mode = 0;
  std::istringstream in(text + "}");
  std::string key, value;
  // The call for "songs" consumes all the song lines that follow its count, so the pairing of key
  // and value must stop there.
  while (in >> key >> value)
    if (sequencer_song_read(in, key, value, back.songs.get(), &current, &mode) && key == "songs")
      break;
  EXPECT_EQ(current, 5);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(back[4].rows[3].pattern, 0);
  std::ostringstream again;
  sequencer_song_write(again, "  ", back.songs.get(), current, mode);
  EXPECT_EQ(again.str(), text);
  // False tells the caller that the key is not one of the song keys and is still to be handled.
  EXPECT_FALSE(sequencer_song_read(in, "swing", "1", back.songs.get(), &current, &mode));
}

TEST(SequencerSongs, TextBoundsStayInsideTheRecords) {
  Songs s;
  int current = 0, mode = 0;
  // last_row 5000: rows 1000.. are read and dropped, the next song still
  // parses; top_row and start_row are held in range; last_row -7 has no rows.
  std::string text = "0 5000 4000 ";
  // last_row 5000 announces 5001 rows, and all of them have to be in the text for song 1 to begin
  // at the right word.
  for (int r = 0; r <= 5000; ++r)
    text += "1 0 0 1 0 ";
  text += "2000 -7 -3 ";
  // The header 5 0 0 announces one row, which takes the next five numbers. The last 1 begins song
  // 3, where the text ends, well before the count of 40.
  text += "5 0 0 9999999999 1 1 1 1 1";
  std::istringstream in(text);
  sequencer_song_read(in, "songs", "40", s.songs.get(), &current, &mode);
  EXPECT_EQ(s[0].last_row, 999);
  EXPECT_EQ(s[0].start_row, 999);
  EXPECT_EQ(s[0].rows[999].pattern, 1);
  EXPECT_EQ(s[1].top_row, SEQ_TOP_ROW_MAX);
  EXPECT_EQ(s[1].last_row, -1);
  EXPECT_EQ(s[1].start_row, 0);
  EXPECT_EQ(s[2].top_row, 5);
  EXPECT_EQ(s[2].rows[0].pattern, 2147483647); // held in the int range; plays the empty pattern
  sequencer_song_read(in, "current_song", "8", s.songs.get(), &current, &mode);
  // Song numbers end at 7, so 8 is ignored and the old value stays.
  EXPECT_EQ(current, 0);
}

TEST(SequencerSongs, ExportAndImport) {
  Songs s;
  s[2].top_row = 10;
  s[2].last_row = 1;
  s[2].start_row = 1;
  s[2].rows[0] = {3, 1, 4, 2, 0};
  s[2].rows[1] = {0, 2, 0, 1, 3};
  std::ostringstream out;
  seq_song_export(out, "\t", s[2]);
  // Each line starts with the given prefix. The header numbers top_row, last_row and start_row
  // have a line each, and rows separate their fields with tabs.
  EXPECT_EQ(out.str(), "\t10\n\t1\n\t1\n\t3\t1\t4\t2\t0\n\t0\t2\t0\t1\t3\n");

  Songs t;
  t[6].rows[40].pattern = 5;
  t[6].last_row = 40;
  std::istringstream in(out.str() + "}\nafter");
  seq_song_import(in, t.songs.get(), 6);
  std::ostringstream again;
  seq_song_export(again, "\t", t[6]);
  EXPECT_EQ(again.str(), out.str());
  EXPECT_EQ(t[6].rows[40].pattern, 0); // reset first
  // The import takes the closing brace too, unlike seq_read_pattern_lines, which leaves it.
  std::string word;
  EXPECT_TRUE(in >> word);
  EXPECT_EQ(word, "after");

  // An empty group leaves a reset song; a second group overwrites the song.
  std::istringstream empty("}");
  seq_song_import(empty, t.songs.get(), 6);
  EXPECT_EQ(t[6].last_row, 0);
  EXPECT_EQ(t[6].rows[0].pattern, 0);
  EXPECT_EQ(t[6].top_row, 0);
  // last_row 0 makes each group eight numbers long, three of header and one row of five, so the
  // second group starts at the 2.
  std::istringstream two("1 0 0 4 0 0 0 0  2 0 0 7 0 0 0 0 }");
  seq_song_import(two, t.songs.get(), 6);
  EXPECT_EQ(t[6].top_row, 2);
  EXPECT_EQ(t[6].rows[0].pattern, 7);

  // Cut short, without a brace, or with words that are not numbers: it ends.
  for (const char* text : {"3 5 0 1 1", "", "x y z 1 1 1 1 1 }", "0 2 0 1 2 3"}) {
    std::istringstream cut(text);
    seq_song_import(cut, t.songs.get(), 1);
    EXPECT_LE(t[1].last_row, 999);
  }
  seq_song_import(in, t.songs.get(), 8); // no such song: nothing
}

TEST(SequencerSongs, MutatedImportsAndTextsStayInsideTheRecords) {
  Songs source;
  for (int k = 0; k < SEQ_SONGS; ++k) {
    source[k].last_row = 3 * k;
    source[k].start_row = k;
    source[k].top_row = k * 100;
    for (int r = 0; r <= 3 * k; ++r)
      source[k].rows[r] = {r % 33, r % 3, r % 5, r % 7, r % 6};
  }
  std::ostringstream exported, keyed;
  seq_song_export(exported, " ", source[5]);
  sequencer_song_write(keyed, "", source.songs.get(), 2, 1);
  const std::string seeds[] = {exported.str() + "}", keyed.str()};
  static const char alphabet[] = "0123456789- }\n";
  static const char* const words[] = {" 5000 ", " -7 ", " 99999999999 ", " -2147483648 ", " x "};
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing round can be
  // repeated.
  std::mt19937 rng(54);
  // One target serves all rounds without a reset between them, so each import also meets what
  // earlier damaged texts left behind.
  Songs target;
  for (int k = 0; k < 3000; ++k) {
    std::string text = seeds[k % 2];
    // One to five edits per round. An erase or a cut at position 0 can empty the text, and the
    // test for that keeps the modulo below from dividing by zero.
    for (int e = 1 + static_cast<int>(rng() % 5); e > 0 && !text.empty(); --e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
      case 0:
        text.erase(at, 1 + rng() % 20);
        break;
      case 1:
        // The 1 taken off the size leaves out the terminating zero of the literal.
        text[at] = alphabet[rng() % (sizeof alphabet - 1)];
        break;
      case 2:
        text.insert(at, words[rng() % 5]);
        break;
      default:
        text.resize(at);
        break;
      }
    }
    std::istringstream in(text);
    if (k % 2 == 0) {
      seq_song_import(in, target.songs.get(), static_cast<int>(rng() % SEQ_SONGS));
    } else {
      int current = 0, mode = 0;
      std::string key, value;
      // Edits can shift the words, so numbers left over from a song may arrive here as keys; the
      // loop offers every pair until the text ends.
      while (in >> key >> value)
        sequencer_song_read(in, key, value, target.songs.get(), &current, &mode);
      ASSERT_GE(current, 0);
      ASSERT_LT(current, SEQ_SONGS);
    }
    // Only the header fields are bounded. Row values may be any int, since an out-of-range pattern
    // number is kept as read.
    for (int s = 0; s < SEQ_SONGS; ++s) {
      ASSERT_GE(target[s].top_row, 0);
      ASSERT_LE(target[s].top_row, SEQ_TOP_ROW_MAX);
      ASSERT_GE(target[s].last_row, -1);
      ASSERT_LE(target[s].last_row, SEQ_ROWS - 1);
      ASSERT_GE(target[s].start_row, 0);
      ASSERT_LT(target[s].start_row, SEQ_ROWS);
    }
  }
}

} // namespace
