// The song-holding sequencers "sequencer_cv_s", "sequencer_dg_s",
// "sequencer_sg_s" and the multi sequencer "sequencer": the song editor's
// messages, song play, the differences between the types, and their state
// text with songs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modules/midi/multi_sequencer.h"
#include "modules/midi/pattern_sequencers.h"
#include "modules/midi/song_editor.h"
#include "tests/modules/midi/sequencer_rig.h"

namespace {

struct SongType {
  const char* id;
  Creator create;
  int pattern_view_first; // first id of the pattern view refresh
  int pattern_view_size;
};

const SongType kSongTypes[] = {{"sequencer_cv_s", create_sequencer_cv_s, SEQ_CV_ID_VALUE, 49},
                               {"sequencer_dg_s", create_sequencer_dg_s, SEQ_DG_ID_GATE1, 80},
                               {"sequencer_sg_s", create_sequencer_sg_s, SEQ_SG_ID_GATE, 16},
                               {"sequencer", create_sequencer, SEQ_NOTE_ID_NOTE, 96}};

bool is_multi(const SongType& t) { return std::string(t.id) == "sequencer"; }

// The engine fields and songs of any of the four records.
t_seq_fields& fields(t_module* m) {
  const std::string id = m->type_id;
  if (id == "sequencer")
    return sequencer_note_of(m).f;
  if (id == "sequencer_cv_s")
    return sequencer_cv_of(m).f;
  return id == "sequencer_dg_s" ? sequencer_dg_of(m).f : sequencer_sg_of(m).f;
}
t_seq_song& song(t_module* m, int k) {
  const std::string id = m->type_id;
  if (id == "sequencer")
    return sequencer_note_of(m).songs[k];
  if (id == "sequencer_cv_s")
    return sequencer_cv_of(m).songs[k];
  return id == "sequencer_dg_s" ? sequencer_dg_of(m).songs[k] : sequencer_sg_of(m).songs[k];
}

// A kind-2 message: a controller position as a float.
int set_position(t_module* m, int id, float value) {
  t_message msg{};
  msg.kind = MSG_POSITION_FLOAT;
  msg.id = id;
  msg.value.f = value;
  return m->set_value(m, &msg);
}

std::pair<int, float> notice(int id, float value) { return {id, value}; }

float last_value(const std::vector<std::pair<int, float>>& v, int id) {
  float value = -1.0f;
  for (const auto& e : v)
    if (e.first == id)
      value = e.second;
  return value;
}

TEST(SongSequencers, CreationAndOutputs) {
  const int outputs[] = {4, 5, 4, 7};
  for (int k = 0; k < 4; ++k) {
    const SongType& t = kSongTypes[k];
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.create("0 1 x"), nullptr);
    t_module* m = t.create("48000 512 made");
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, t.id);
    EXPECT_EQ(m->n_outputs, outputs[k]);
    EXPECT_EQ(song(m, 7).last_row, 0);
    EXPECT_EQ(fields(m).mode, 0);
  }
}

TEST(SongSequencers, SongEditor) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    t_seq_song& s = song(r.m, 0);

    // Scrolling stays within 0..990 and always tells the GUI.
    r.set(SEQ_ID_SCROLL, 990);
    r.notices();
    EXPECT_EQ(r.set(SEQ_ID_SCROLL_DOWN, 1), 0);
    auto v = r.notices();
    EXPECT_EQ(s.top_row, 990);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], notice(SEQ_ID_SCROLL, 990.0f));
    EXPECT_EQ(v.size(), 1u + 6 + 8 * 9);
    EXPECT_EQ(v[1].first, SEQ_ID_SONG_POSITION);
    EXPECT_EQ(v.back().first, SEQ_ID_ROW_PLAY_MODE + 8);
    EXPECT_EQ(last_value(v, SEQ_ID_ROW_NUMBER + 3), 993.0f);
    r.set(SEQ_ID_SCROLL, 0);
    r.notices();
    r.set(SEQ_ID_SCROLL_UP, 1);
    v = r.notices();
    EXPECT_EQ(v[0], notice(SEQ_ID_SCROLL, 0.0f));
    r.set(SEQ_ID_SCROLL, 5000);
    EXPECT_EQ(s.top_row, 990);
    r.set(SEQ_ID_SCROLL, -3);
    EXPECT_EQ(s.top_row, 0);
    EXPECT_FALSE(r.answers(SEQ_ID_SCROLL));

    // Insert at 990: rows 990..998 move down, row 999 is lost.
    for (int row = 990; row < 1000; ++row)
      s.rows[row].pattern = row - 980; // 10..19
    s.last_row = 999;
    r.set(SEQ_ID_SCROLL, 990);
    r.set(SEQ_ID_INSERT_ROW, 1);
    EXPECT_EQ(s.rows[990].pattern, 0);
    EXPECT_EQ(s.rows[991].pattern, 10);
    EXPECT_EQ(s.rows[999].pattern, 18);
    EXPECT_EQ(s.last_row, 999); // never past the last row
    // Insert at 0 with row 999 in use; last_row grows by one.
    r.set(SEQ_ID_SCROLL, 0);
    s.last_row = 500;
    s.rows[0].pattern = 4;
    r.set(SEQ_ID_INSERT_ROW, 1);
    EXPECT_EQ(s.rows[0].pattern, 0);
    EXPECT_EQ(s.rows[1].pattern, 4);
    EXPECT_EQ(s.rows[999].pattern, 17);
    EXPECT_EQ(s.last_row, 501);
    r.set(SEQ_ID_INSERT_ROW, 0); // not pressed
    EXPECT_EQ(s.rows[1].pattern, 4);
    // Delete keeps last_row.
    r.set(SEQ_ID_DELETE_ROW, 1);
    EXPECT_EQ(s.rows[0].pattern, 4);
    EXPECT_EQ(s.rows[998].pattern, 17);
    EXPECT_EQ(s.rows[999].pattern, 0);
    EXPECT_EQ(s.last_row, 501);

    // Row edits, at top_row + id % 16.
    r.set(SEQ_ID_SCROLL, 600);
    r.notices();
    EXPECT_EQ(r.set(SEQ_ID_ROW_MARK + 2, 1), 0);
    EXPECT_EQ(s.rows[602].mark, 1);
    EXPECT_EQ(s.rows[602].loop_count, 1);
    EXPECT_EQ(s.last_row, 602);
    EXPECT_EQ(r.notices(), (std::vector<std::pair<int, float>>{{static_cast<int>(SEQ_ID_ROW_LOOP_COUNT) + 2, 1.0f}}));
    r.set(SEQ_ID_ROW_LOOP_COUNT + 2, 0); // 0 on a loop start: 1
    EXPECT_EQ(s.rows[602].loop_count, 1);
    EXPECT_EQ(last_value(r.notices(), SEQ_ID_ROW_LOOP_COUNT + 2), 1.0f);
    r.set(SEQ_ID_ROW_LOOP_COUNT + 2, 4);
    EXPECT_EQ(s.rows[602].loop_count, 4);
    r.set(SEQ_ID_ROW_MARK + 3, 2);
    EXPECT_EQ(s.rows[603].loop_count, 0);
    EXPECT_EQ(s.last_row, 602); // an end mark does not mark the row in use
    EXPECT_EQ(last_value(r.notices(), SEQ_ID_ROW_LOOP_COUNT + 3), 0.0f);
    r.set(SEQ_ID_ROW_LOOP_COUNT + 3, 7); // refused on a row that is no loop start
    EXPECT_EQ(s.rows[603].loop_count, 0);
    EXPECT_EQ(last_value(r.notices(), SEQ_ID_ROW_LOOP_COUNT + 3), 0.0f);
    r.set(SEQ_ID_ROW_REPEATS + 4, 2);
    EXPECT_EQ(s.rows[604].repeats, 3);
    EXPECT_EQ(r.get(SEQ_ID_ROW_REPEATS + 4), 2);
    EXPECT_EQ(s.last_row, 604);
    r.set(SEQ_ID_ROW_REPEATS + 4, 2147483647); // would overflow
    EXPECT_EQ(s.rows[604].repeats, 3);
    r.set(SEQ_ID_ROW_PATTERN + 5, 32);
    r.set(SEQ_ID_ROW_PATTERN + 5, 33); // no such pattern
    r.set(SEQ_ID_ROW_PATTERN + 5, -1);
    EXPECT_EQ(s.rows[605].pattern, 32);
    EXPECT_EQ(r.get(SEQ_ID_ROW_PATTERN + 5), 32);
    set_position(r.m, SEQ_ID_ROW_PATTERN + 5, 1e20f); // does not fit an int
    EXPECT_EQ(s.rows[605].pattern, 32);
    r.set(SEQ_ID_ROW_PLAY_MODE + 6, 3);
    EXPECT_EQ(s.rows[606].row_play_mode, 3);
    EXPECT_EQ(r.get(SEQ_ID_ROW_NUMBER + 15), 615);
    // A row past 999 is ignored.
    r.set(SEQ_ID_SCROLL, 990);
    EXPECT_EQ(r.set(SEQ_ID_ROW_PATTERN + 12, 5), 0);
    EXPECT_EQ(s.last_row, 606);
    // Ids neither callback handles.
    for (int id : {static_cast<int>(SEQ_ID_ROW_UNUSED1), SEQ_ID_ROW_UNUSED1 + 8, SEQ_ID_ROW_UNUSED2 + 3}) {
      EXPECT_EQ(r.set(id, 1), 1) << id;
      EXPECT_FALSE(r.answers(id)) << id;
    }

    // Start row: the first row shown.
    r.set(SEQ_ID_SCROLL, 600);
    r.set(SEQ_ID_START_ROW, 0);
    EXPECT_EQ(s.start_row, 0);
    r.set(SEQ_ID_START_ROW, 1);
    EXPECT_EQ(s.start_row, 600);
    EXPECT_EQ(s.position, 600);
    EXPECT_EQ(r.get(SEQ_ID_SONG_POSITION), 600);
  }
}

TEST(SongSequencers, SelectionTransportAndIds) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    // Song select while playing is dropped, also after the stop.
    r.set(SEQ_ID_PLAY, 1);
    r.run(100, 1);
    ASSERT_EQ(fields(r.m).current_state, 1);
    r.set(SEQ_ID_SONG, 3);
    EXPECT_EQ(r.get(SEQ_ID_SONG), 0);
    // Stop: 0.5 is no press; 1 stops at the next rising edge and tells the
    // GUI at once.
    set_position(r.m, SEQ_ID_STOP, 0.5f);
    r.run(2000, 1);
    EXPECT_EQ(fields(r.m).current_state, 1);
    song(r.m, 0).start_row = 4;
    r.notices();
    r.set(SEQ_ID_STOP, 1);
    EXPECT_EQ(r.notices(), (std::vector<std::pair<int, float>>{{static_cast<int>(SEQ_ID_PLAY), 0.0f}}));
    r.run(200, 1);
    EXPECT_EQ(fields(r.m).current_state, 0);
    EXPECT_EQ(song(r.m, 0).position, 4);
    EXPECT_EQ(r.get(SEQ_ID_SONG), 0);
    r.set(SEQ_ID_SONG, 3);
    EXPECT_EQ(r.get(SEQ_ID_SONG), 3);
    r.set(SEQ_ID_SONG, 8); // no such song
    EXPECT_EQ(r.get(SEQ_ID_SONG), 3);

    // Pattern select in song mode changes only the edited pattern.
    r.set(SEQ_ID_MODE, 1);
    EXPECT_EQ(r.get(SEQ_ID_MODE), 1);
    r.set(SEQ_ID_PATTERN, 5);
    EXPECT_EQ(fields(r.m).get_pattern, 5);
    EXPECT_EQ(fields(r.m).current_pattern, 0);

    // Tempo coarse 0: a tempo of 1 plus the fine part.
    r.set(SEQ_ID_TEMPO_COARSE, 0);
    EXPECT_EQ(fields(r.m).tempo, 1.0f);
    EXPECT_EQ(r.get(SEQ_ID_TEMPO_COARSE), 0);

    const std::string id = t.id;
    EXPECT_EQ(r.set(0, 22050), id == "sequencer_cv_s" ? 0 : 1);
    for (int button : {112, 127})
      EXPECT_EQ(r.set(button, 1), id == "sequencer_sg_s" ? 1 : 0) << button;
    EXPECT_EQ(r.set(SEQ_CV_ID_GLIDE, 1), id == "sequencer_cv_s" ? 0 : 1);
    // A message of another kind changes nothing.
    t_message odd{};
    odd.kind = 7;
    odd.id = SEQ_ID_SCROLL;
    odd.value.i = 500;
    EXPECT_EQ(r.m->set_value(r.m, &odd), 0);
    EXPECT_EQ(song(r.m, 3).top_row, 0);
  }
}

// Passes of a song: row 0 pattern 1 three times, a loop S (row 1, pattern 2)
// to E (row 2, pattern 3) twice, an empty row 3.
void write_song(SequencerRig& r) {
  r.set(SEQ_ID_ROW_PATTERN + 0, 1);
  r.set(SEQ_ID_ROW_REPEATS + 0, 2);
  r.set(SEQ_ID_ROW_PATTERN + 1, 2);
  r.set(SEQ_ID_ROW_MARK + 1, 1);
  r.set(SEQ_ID_ROW_LOOP_COUNT + 1, 2);
  r.set(SEQ_ID_ROW_PATTERN + 2, 3);
  r.set(SEQ_ID_ROW_MARK + 2, 2);
  r.set(SEQ_ID_MODE, 1);
}

std::vector<int> played_patterns(const std::vector<std::pair<int, float>>& v) {
  std::vector<int> p;
  for (const auto& e : v)
    if (e.first == SEQ_ID_PATTERN)
      p.push_back(static_cast<int>(e.second));
  return p;
}

TEST(SongSequencers, SongPlay) {
  // One pass: 16 steps of 60 ticks, two samples a tick on the external clock.
  const int pass = 16 * 60 * 2;
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    r.set(SEQ_ID_CLOCK_SOURCE, 1);
    write_song(r);
    r.set(SEQ_ID_PLAY, 1);
    std::vector<std::pair<int, float>> all;
    for (int k = 0; k < 12; ++k) {
      r.run(pass, 1, external_clock);
      auto v = r.notices();
      all.insert(all.end(), v.begin(), v.end());
    }
    // A pass setup at the start, then one after every pass.
    const std::vector<int> expected = {0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 1, 2, 1};
    EXPECT_EQ(played_patterns(all), expected);

    // With once, the song ends at its empty row and the sequencer stops.
    SequencerRig o(t.create);
    o.set(SEQ_ID_CLOCK_SOURCE, 1);
    write_song(o);
    o.set(SEQ_ID_ONCE, 1);
    o.set(SEQ_ID_PLAY, 1);
    all.clear();
    for (int k = 0; k < 12; ++k) {
      o.run(pass, 1, external_clock);
      auto v = o.notices();
      all.insert(all.end(), v.begin(), v.end());
    }
    // The stop waits for the next rising clock edge: the reset before it
    // sets up row 0 once more.
    EXPECT_EQ(played_patterns(all), std::vector<int>(expected.begin(), expected.begin() + 8));
    EXPECT_EQ(fields(o.m).current_state, 0);
  }
}

TEST(SongSequencers, RowPlayModeAndPassSetupPosts) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    r.set(SEQ_ID_CLOCK_SOURCE, 1);
    r.set(SEQ_ID_ROW_PATTERN + 0, 2);
    r.set(SEQ_ID_ROW_PLAY_MODE + 0, 5);
    r.set(SEQ_ID_MODE, 1);
    r.set(SEQ_ID_PLAY, 1);
    r.notices();
    r.run(2, 1, external_clock);
    EXPECT_EQ(fields(r.m).play_mode, SEQ_RDM2);
    // Only the song types also take it as the requested play mode.
    EXPECT_EQ(fields(r.m).requested_play_mode, is_multi(t) ? SEQ_FWD : SEQ_RDM2);
    auto v = r.notices();
    ASSERT_GT(v.size(), 3u);
    EXPECT_EQ(v[0], notice(SEQ_ID_PLAY_MODE, 4.0f));
    EXPECT_EQ(v[1], notice(SEQ_ID_PATTERN, 1.0f));
    EXPECT_EQ(v[2].first, t.pattern_view_first);
    size_t song_view = 0;
    while (song_view < v.size() && v[song_view].first != SEQ_ID_SONG_POSITION)
      ++song_view;
    ASSERT_LT(song_view, v.size());
    EXPECT_EQ(song_view - 2, static_cast<size_t>(t.pattern_view_size));
    ASSERT_GT(v.size(), song_view + 77);
    EXPECT_EQ(v[song_view + 77].first, SEQ_ID_ROW_PLAY_MODE + 8); // then the step's own notices
  }
}

TEST(SongSequencers, PatternModePassEndResetsTheSongPositionOnlyForCv) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    r.set(SEQ_ID_CLOCK_SOURCE, 1);
    song(r.m, 0).position = 7;
    song(r.m, 0).start_row = 2;
    r.set(SEQ_ID_PLAY, 1);
    r.run(16 * 60 * 2 + 10, 1, external_clock);
    EXPECT_EQ(song(r.m, 0).position, std::string(t.id) == "sequencer_cv_s" ? 2 : 7);
  }
}

TEST(SongSequencers, LoadPostsInTheTypesOrder) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    r.m->save_flag = 1;
    r.load("mode 1\n}");
    auto v = r.notices();
    ASSERT_GT(v.size(), 10u);
    const bool sg = std::string(t.id) == "sequencer_sg_s";
    const std::vector<int> head = is_multi(t) ? std::vector<int>{1, 10, 4, 5, 6, 7, 12, 10000, 10001, 11, 14}
                                              : std::vector<int>{1, 10, 4, 5, 6, 7, sg ? 10001 : 10000,
                                                                 sg ? 10000 : 10001, 11, 14};
    for (size_t k = 0; k < head.size(); ++k)
      EXPECT_EQ(v[k].first, head[k]) << k;
    EXPECT_EQ(v[head.size()].first, t.pattern_view_first);
    EXPECT_EQ(v.back().first, SEQ_ID_ROW_PLAY_MODE + 8);
    EXPECT_EQ(fields(r.m).mode, 1);
  }
}

TEST(SongSequencers, StateRoundTripsWithSongs) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig a(t.create);
    for (int k = 0; k < SEQ_SONGS; ++k) {
      t_seq_song& s = song(a.m, k);
      s.last_row = k == 2 ? 999 : k * 3 - 1;
      s.top_row = k * 10;
      s.start_row = k;
      for (int row = 0; row <= s.last_row; ++row)
        s.rows[row] = t_seq_row{(row * 7 + k) % 33, row % 3, row % 5, row % 4, row % 6};
    }
    a.set(SEQ_ID_MODE, 2);
    a.set(SEQ_ID_SONG, 5);
    a.set(SEQ_ID_TEMPO_COARSE, 99);
    const std::string text = a.save();
    EXPECT_NE(text.find("songs"), std::string::npos);
    SequencerRig b(t.create);
    b.load(text + "}");
    EXPECT_EQ(b.save(), text);
    EXPECT_EQ(fields(b.m).current_song, 5);
    EXPECT_EQ(song(b.m, 2).rows[999].pattern, song(a.m, 2).rows[999].pattern);

    // The song exchange: export, import into another song.
    std::ostringstream out;
    EXPECT_EQ(a.m->table_get(a.m, out, " ", SEQ_TABLE_SONG), 0);
    b.set(SEQ_ID_SONG, 1);
    std::istringstream in(out.str() + "}");
    EXPECT_EQ(b.m->table_set(b.m, in, SEQ_TABLE_SONG), 0);
    EXPECT_EQ(song(b.m, 1).last_row, song(a.m, 5).last_row);
    EXPECT_EQ(song(b.m, 1).rows[3].pattern, song(a.m, 5).rows[3].pattern);
  }
}

TEST(SongSequencers, PositionalFormKeepsRowsPastTheLastRow) {
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    SequencerRig r(t.create);
    song(r.m, 0).rows[5].pattern = 9;
    const std::string id = t.id;
    // The multi sequencer has pitch_display and one value it drops before
    // the song, and six values a step.
    std::string text = is_multi(t) ? "0 1 130 0 0 2 3 4 1 77 6 1 " : "0 1 130 0 0 2 3 4 6 1 ";
    for (int p = 0; p < SEQ_PATTERNS; ++p) {
      text += "15 15 127 15 ";
      if (id == "sequencer_cv_s")
        text += "0 "; // glide
      const int fields_per_step = id == "sequencer_dg_s" ? 4 : (is_multi(t) ? 6 : 1);
      for (int s = 0; s < 16 * fields_per_step; ++s)
        text += "1 ";
    }
    text += "0 1 0 4 0 0 2 1 0 0 0 1 0 ";
    for (int s = 1; s < SEQ_SONGS; ++s)
      text += "0 -1 0 ";
    r.load(text + "}");
    EXPECT_EQ(fields(r.m).current_song, 6);
    EXPECT_EQ(fields(r.m).once, 1);
    EXPECT_EQ(fields(r.m).play_mode, 2);
    // The multi sequencer's positional play mode is only the playing one.
    EXPECT_EQ(fields(r.m).requested_play_mode, is_multi(t) ? 0 : 2);
    EXPECT_EQ(fields(r.m).tempo, 130.0f);
    if (is_multi(t)) {
      EXPECT_EQ(sequencer_note_of(r.m).pitch_display, 1);
      EXPECT_EQ(sequencer_note_of(r.m).patterns[31].steps[15].velocity, 1.0f);
    }
    EXPECT_EQ(song(r.m, 0).last_row, 1);
    EXPECT_EQ(song(r.m, 0).rows[0].pattern, 4);
    EXPECT_EQ(song(r.m, 0).rows[1].repeats, 1);
    EXPECT_EQ(song(r.m, 0).rows[5].pattern, 9); // not reset first
  }
}

TEST(SongSequencers, BadTextsAndImportsStayInside) {
  const char* texts[] = {"songs 99 0 5000 0 1 2 3 4 5\n}",
                         "songs 1 -7 2000000000 -3 1 1 1 1 1\n}",
                         "current_song 9 mode x songs -2\n}",
                         "1 1 1 1 1 1 1 1 1 1 x }",
                         "songs 1 0 1 0 99 0 0 0 0 40 0 0 0 0\n}"};
  for (const SongType& t : kSongTypes) {
    SCOPED_TRACE(t.id);
    for (const char* text : texts) {
      SequencerRig r(t.create);
      r.load(text);
      EXPECT_GE(fields(r.m).current_song, 0);
      EXPECT_LT(fields(r.m).current_song, SEQ_SONGS);
      for (int k = 0; k < SEQ_SONGS; ++k) {
        EXPECT_LE(song(r.m, k).last_row, 999);
        EXPECT_LE(song(r.m, k).top_row, 990);
      }
      // A loaded row whose pattern names no record plays the empty pattern.
      r.set(SEQ_ID_MODE, 1);
      r.set(SEQ_ID_CLOCK_SOURCE, 1);
      r.set(SEQ_ID_PLAY, 1);
      r.run(5000, 1, external_clock);
      EXPECT_LE(fields(r.m).current_pattern, SEQ_EMPTY_PATTERN);
      std::istringstream in("3 2000 0 1 1 1 1 1 x }");
      EXPECT_EQ(r.m->table_set(r.m, in, SEQ_TABLE_SONG), 0);
      EXPECT_LE(song(r.m, fields(r.m).current_song).last_row, 999);
    }
  }
}

} // namespace
