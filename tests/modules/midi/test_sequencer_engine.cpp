// The step engine on a probe type that records what the engine asks of a
// sequencer type: the steps it triggers, the passes it sets up and the
// resets it carries out. The probe can hold songs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/midi/sequencer_engine.h"
#include "platform/random15.h"

namespace {

template <bool RowSetsRequested>
struct ProbeT : SequencerEngine<ProbeT<RowSetsRequested>, t_seq_sg_step> {
  typedef SequencerEngine<ProbeT<RowSetsRequested>, t_seq_sg_step> Base;
  static constexpr bool kSongSetsRequestedPlayMode = RowSetsRequested;

  std::unique_ptr<t_seq_song[]> store;
  std::vector<int> heard;     // step triggered at its tick 0
  std::vector<int> ticks;     // tick at each trigger
  std::vector<int> passes;    // pattern of each song pass setup
  int resets = 0;
  int editor_posts = 0;

  explicit ProbeT(bool with_songs) {
    if (with_songs) {
      store.reset(new t_seq_song[SEQ_SONGS]);
      this->songs = store.get();
    }
    this->init(nullptr, 44100.0f);
  }

  void stopped_outputs() {}
  void advance_gates() {}
  void step_action(float swing) {
    if (this->f.tick == seq_trunc(swing)) {
      heard.push_back(this->f.step);
      ticks.push_back(this->f.tick);
    }
  }
  void end_of_step() {}
  void on_reset() { ++resets; }
  void post_pattern_editor() { ++editor_posts; }
  void post_song_editor() { passes.push_back(this->f.current_pattern); }

  // Sends an int message through the engine's common ids.
  int send(int id, int value) {
    t_message m{};
    m.kind = MSG_POSITION_INT;
    m.id = id;
    m.value.i = value;
    return this->set_common(&m);
  }

  // One tick of an external clock (clock_source 1): a high sample, a low one.
  void clock_ticks(int n, float start_stop = 0.0f) {
    for (int k = 0; k < n; ++k) {
      this->frame(1.0f, start_stop, 0.0f);
      this->frame(0.0f, start_stop, 0.0f);
    }
  }

  // Plays on an external clock: play, then the first rising edge starts.
  void start_external() {
    send(SEQ_ID_CLOCK_SOURCE, 1);
    send(SEQ_ID_PLAY, 1);
  }

  // Steps of n whole steps.
  void steps(int n) { clock_ticks(n * kSeqTicksPerStep); }
};

typedef ProbeT<false> Probe;

// The generator the engine must draw from, written out independently.
struct Lcg {
  uint32_t x;
  int next() {
    x = x * 214013u + 2531011u;
    return static_cast<int>((x >> 16) & 0x7fffu);
  }
};

TEST(SequencerEngine, InternalClockHalfPeriodAt120) {
  Probe p(false);
  EXPECT_EQ(p.f.half_period, 45.9375f);
  // Toggle k falls on the first sample whose count exceeds k x 45.9375.
  std::vector<int> toggles;
  bool level = false;
  for (int n = 1; n <= 16 * 46 * 8; ++n) {
    p.frame(0, 0, 0);
    if (p.f.clock_level != level) {
      level = p.f.clock_level;
      toggles.push_back(n);
    }
  }
  ASSERT_GE(toggles.size(), 120u);
  for (size_t k = 0; k < toggles.size(); ++k)
    ASSERT_EQ(toggles[k], static_cast<int>((k + 1) * 735 / 16) + 1) << k;
  int short_gaps = 0;
  for (size_t k = 1; k < toggles.size(); ++k) {
    const int gap = toggles[k] - toggles[k - 1];
    ASSERT_TRUE(gap == 46 || gap == 45);
    short_gaps += gap == 45;
  }
  EXPECT_EQ(short_gaps, static_cast<int>((toggles.size() - 1) / 16));
  // The clock output runs while stopped.
  EXPECT_EQ(p.f.current_state, 0);
}

TEST(SequencerEngine, TempoAndRateAreCheckedBeforeUse) {
  Probe p(false);
  p.send(SEQ_ID_TEMPO_COARSE, 59); // 60 BPM
  EXPECT_EQ(p.f.half_period, 44100.0f * 30.0f / (60.0f * 240.0f));
  EXPECT_EQ(p.f.tempo, 60.0f);
  // Coarse 0 and fine 0: tempo 1 (the coarse value is the message + 1).
  p.send(SEQ_ID_TEMPO_COARSE, 0);
  EXPECT_EQ(p.f.tempo, 1.0f);
  int got = -5;
  ASSERT_TRUE(p.get_common(SEQ_ID_TEMPO_COARSE, &got));
  EXPECT_EQ(got, 0);
  // A tempo that is not positive keeps the clock; a part that is not finite
  // is refused.
  p.send(SEQ_ID_TEMPO_COARSE, -1);
  EXPECT_EQ(p.f.tempo, 1.0f);
  EXPECT_EQ(p.f.half_period, 44100.0f * 30.0f / 240.0f);
  t_message m{};
  m.kind = MSG_POSITION_FLOAT;
  m.id = SEQ_ID_TEMPO_FINE;
  m.value.f = __builtin_inff();
  EXPECT_EQ(p.set_common(&m), 0);
  EXPECT_EQ(p.f.tempo_fine, 0.0f);
  m.id = SEQ_ID_SWING;
  m.value.f = __builtin_nanf("");
  p.set_common(&m);
  EXPECT_EQ(p.f.swing, 0.0f);
  m.value.f = 127.0f;
  p.set_common(&m);
  EXPECT_EQ(p.f.swing, 0.5f);
  // Tiny tempo: the clock would be infinite: kept.
  p.set_tempo(1e-38f, 0.0f);
  EXPECT_EQ(p.f.tempo, 1.0f);
  p.set_rate(-5.0f);
  EXPECT_EQ(p.f.rate, 44100.0f);
  // Messages of other kinds change no integer field.
  m.kind = MSG_VALUE;
  m.id = SEQ_ID_CLOCK_SOURCE;
  m.value.f = 1.0f;
  EXPECT_EQ(p.set_common(&m), 0);
  EXPECT_EQ(p.f.clock_source, 0);
  m.id = 9999;
  EXPECT_EQ(p.set_common(&m), 1);
  m.kind = MSG_POSITION_FLOAT;
  m.id = SEQ_ID_PLAY_MODE;
  m.value.f = 3e9f; // does not fit an int
  p.set_common(&m);
  EXPECT_EQ(p.f.requested_play_mode, 0);
  p.f.swing = 1e30f; // from a text: unclamped, answered within the int range
  ASSERT_TRUE(p.get_common(SEQ_ID_SWING, &got));
  EXPECT_EQ(got, 2147483647);
}

TEST(SequencerEngine, ClockSourcesAndStart) {
  // Clock source 1 with the clock input low: play never takes effect.
  Probe low(false);
  low.start_external();
  for (int n = 0; n < 20000; ++n)
    low.frame(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(low.f.current_state, 0);
  EXPECT_EQ(low.f.run_out, 0.0f);
  EXPECT_TRUE(low.heard.empty());

  // The first rising edge starts and already ticks: after creation the first
  // step heard is step 1.
  Probe p(false);
  p.start_external();
  p.frame(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(p.f.current_state, 1);
  EXPECT_EQ(p.f.run_out, 1.0f);
  ASSERT_EQ(p.heard, std::vector<int>{1});
  p.clock_ticks(59);
  p.steps(2);
  EXPECT_EQ(p.heard, (std::vector<int>{1, 2, 3}));

  // Clock source 2 freezes the clock at its level: no more ticks.
  p.frame(1.0f, 0.0f, 0.0f);
  p.send(SEQ_ID_CLOCK_SOURCE, 2);
  const int tick = p.f.tick;
  for (int n = 0; n < 5000; ++n) {
    p.frame(static_cast<float>(n & 1), 0.0f, 0.0f);
    ASSERT_EQ(p.f.sync_out, 1.0f);
  }
  EXPECT_EQ(p.f.tick, tick);
  p.send(SEQ_ID_CLOCK_SOURCE, 0); // the internal clock goes on from there
  for (int n = 0; n < 200; ++n)
    p.frame(0, 0, 0);
  EXPECT_GT(p.f.tick, tick);
}

TEST(SequencerEngine, StartStopInputAndResetInput) {
  Probe p(false);
  p.send(SEQ_ID_CLOCK_SOURCE, 1);
  // A rising start/stop level requests play; it waits for the clock edge.
  p.frame(0.0f, 1.0f, 0.0f);
  EXPECT_TRUE(p.f.start_stop_pending);
  EXPECT_EQ(p.f.current_state, 0);
  p.frame(1.0f, 1.0f, 0.0f);
  EXPECT_EQ(p.f.current_state, 1);
  p.clock_ticks(100, 1.0f);
  // Falling: stop at the next rising edge, keeping the position.
  p.frame(0.0f, 0.0f, 0.0f);
  const int step = p.f.step, tick = p.f.tick;
  p.frame(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(p.f.current_state, 0);
  p.clock_ticks(100);
  EXPECT_EQ(p.f.step, step);
  EXPECT_EQ(p.f.tick, tick);
  // A rising reset level resets at once, also while stopped; only once.
  p.frame(0.0f, 0.0f, 1.0f);
  EXPECT_EQ(p.f.reset_out, 1.0f);
  EXPECT_EQ(p.resets, 1);
  EXPECT_EQ(p.f.step, 0);
  EXPECT_EQ(p.f.tick, 0);
  p.frame(0.0f, 0.0f, 1.0f);
  EXPECT_EQ(p.f.reset_out, 0.0f);
  EXPECT_EQ(p.resets, 1);
  // Stop (message 2) acts only for the value 1.
  p.send(SEQ_ID_STOP, 2);
  EXPECT_FALSE(p.f.reset_pending);
  p.send(SEQ_ID_STOP, 1);
  EXPECT_TRUE(p.f.reset_pending);
  p.frame(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(p.resets, 2);
}

TEST(SequencerEngine, OnceInPatternMode) {
  Probe p(false);
  p.patterns[0].last_step = p.patterns[0].requested_last_step = 1;
  p.send(SEQ_ID_ONCE, 1);
  p.start_external();
  p.frame(1.0f, 0.0f, 0.0f); // step 1 at once (first play after creation)
  p.clock_ticks(59);
  p.frame(1.0f, 0, 0);       // tick 59 of step 1: the step ends
  ASSERT_EQ(p.f.step_started, false);
  p.frame(0.0f, 0, 0);       // the advance ends the pass: stop requested
  EXPECT_TRUE(p.f.reset_pending);
  EXPECT_EQ(p.f.reset_out, 0.0f);
  p.frame(0.0f, 0, 0);       // the reset follows on the next sample
  EXPECT_EQ(p.f.reset_out, 1.0f);
  EXPECT_EQ(p.f.current_state, 1);
  p.frame(0.0f, 0, 0);
  EXPECT_EQ(p.f.reset_out, 0.0f);
  EXPECT_EQ(p.f.current_state, 1);
  const size_t heard = p.heard.size();
  p.frame(1.0f, 0, 0);       // the stop takes effect on the rising edge
  EXPECT_EQ(p.f.current_state, 0);
  EXPECT_EQ(p.f.run_out, 0.0f);
  EXPECT_EQ(p.heard.size(), heard);
}

TEST(SequencerEngine, PlayModes) {
  Probe pend(false);
  pend.patterns[0].last_step = pend.patterns[0].requested_last_step = 3;
  pend.send(SEQ_ID_PLAY_MODE, SEQ_PEND);
  pend.start_external();
  pend.steps(17);
  // After creation the first step heard is the one after the pass's first.
  EXPECT_EQ(pend.heard, (std::vector<int>{1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1}));

  Probe bwd(false);
  bwd.patterns[0].last_step = bwd.patterns[0].requested_last_step = 2;
  bwd.send(SEQ_ID_PLAY_MODE, SEQ_BWD);
  bwd.start_external();
  bwd.steps(7);
  EXPECT_EQ(bwd.heard, (std::vector<int>{1, 0, 2, 1, 0, 2, 1}));

  // RDM1: the order is drawn at the first pass setup; the setup takes entry
  // 0 and the next advance takes it again.
  const int last = 4;
  kvf_srand(1234);
  Lcg lcg{1234};
  int order[16];
  for (int& o : order)
    o = lcg.next() % (last + 1);
  Probe rdm(false);
  rdm.patterns[0].last_step = rdm.patterns[0].requested_last_step = last;
  rdm.send(SEQ_ID_PLAY_MODE, SEQ_RDM1);
  rdm.start_external();
  rdm.steps(last + 2 * (last + 1));
  std::vector<int> expect;
  for (int k = 0; k < last; ++k)
    expect.push_back(order[k]);
  for (int pass = 0; pass < 2; ++pass) {
    expect.push_back(order[0]);
    for (int k = 0; k < last; ++k)
      expect.push_back(order[k]);
  }
  EXPECT_EQ(rdm.heard, expect);
  // A new length draws a new order; so does message 8.
  rdm.patterns[0].last_step = 2;
  rdm.send(SEQ_ID_NEW_RANDOM, 1);
  EXPECT_TRUE(rdm.f.redraw_random);

  // RDM2: each step a fresh draw; passes of last_step + 1 steps.
  kvf_srand(99);
  Lcg two{99};
  Probe rdm2(false);
  rdm2.patterns[0].last_step = rdm2.patterns[0].requested_last_step = 2;
  rdm2.send(SEQ_ID_PLAY_MODE, SEQ_RDM2);
  rdm2.start_external();
  rdm2.steps(1);
  const int setup = two.next() % 3;
  (void)setup; // replaced by the advance after creation
  EXPECT_EQ(rdm2.heard, std::vector<int>{two.next() % 3});
  for (int s : rdm2.heard)
    EXPECT_LE(s, 2);
}

TEST(SequencerEngine, PatternAndLengthChangesWaitForThePassEnd) {
  Probe p(false);
  p.patterns[0].last_step = p.patterns[0].requested_last_step = 3;
  p.patterns[1].last_step = p.patterns[1].requested_last_step = 1;
  p.start_external();
  p.steps(1); // step 1 of pattern 0
  p.send(SEQ_ID_PATTERN, 1);
  p.patterns[0].requested_last_step = 2;
  EXPECT_EQ(p.f.current_pattern, 0);
  EXPECT_EQ(p.f.get_pattern, 0);
  p.steps(2); // steps 2 and 3
  EXPECT_EQ(p.f.current_pattern, 0);
  p.steps(3); // pattern 1: 0, 1, 0
  EXPECT_EQ(p.f.current_pattern, 1);
  EXPECT_EQ(p.f.get_pattern, 1);
  EXPECT_EQ(p.patterns[0].last_step, 2); // taken at the end of its pass
  EXPECT_EQ(p.heard, (std::vector<int>{1, 2, 3, 0, 1, 0}));
  // Outside 0..31: ignored.
  p.send(SEQ_ID_PATTERN, 32);
  p.send(SEQ_ID_PATTERN, -1);
  EXPECT_EQ(p.f.requested_pattern, 1);
  // While stopped the pattern changes at once.
  p.f.current_state = 0;
  p.send(SEQ_ID_PATTERN, 5);
  EXPECT_EQ(p.f.current_pattern, 5);
  EXPECT_EQ(p.f.get_pattern, 5);
}

TEST(SequencerEngine, SwingDelaysOddSteps) {
  Probe p(false);
  p.f.swing = 0.5f;
  p.start_external();
  p.steps(4);
  EXPECT_EQ(p.heard, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p.ticks, (std::vector<int>{30, 0, 30, 0}));
}

TEST(SequencerEngine, GateTimers) {
  // Gate high from the trigger tick for its minimum: 30 ticks, or 60.
  for (float minimum : {30.0f, 60.0f}) {
    t_seq_gate g{};
    float out = 0.0f;
    g.advance(out);
    g.trigger(out, minimum);
    int high = 0;
    for (int tick = 1; tick < 200 && out == 1.0f; ++tick) {
      ++high;
      g.advance(out);
    }
    EXPECT_EQ(high, static_cast<int>(minimum));
  }
  // A 60-tick gate reaches the next trigger without a gap; a retrigger keeps
  // the rest of a longer gate.
  t_seq_gate g{};
  float out = 0.0f;
  g.trigger(out, 60.0f);
  for (int tick = 1; tick < 60; ++tick) {
    g.advance(out);
    ASSERT_EQ(out, 1.0f);
  }
  g.advance(out);
  g.trigger(out, 60.0f);
  EXPECT_EQ(out, 1.0f);
  t_seq_gate h{};
  h.trigger(out, 60.0f);
  for (int k = 0; k < 10; ++k)
    h.advance(out);
  h.trigger(out, 30.0f);
  EXPECT_EQ(h.length, 49.0f);
  EXPECT_EQ(h.elapsed, 1.0f);
}

// --- songs ------------------------------------------------------------------------

struct SongProbe : Probe {
  SongProbe() : Probe(true) {
    for (int k = 0; k < SEQ_SONGS; ++k)
      sequencer_song_reset(songs, k);
    // Every pattern one step long: one pass per step.
    for (auto& pattern : patterns)
      pattern.last_step = pattern.requested_last_step = 0;
    f.mode = SEQ_SONG_MODE;
    // As after a reset in the middle of a step: the first pass setup is not
    // followed by an advance (which would end a one-step pass at once).
    f.step_started = true;
  }
  t_seq_song& song() { return songs[f.current_song]; }
  void row(int r, int pattern, int mark, int loop_count, int repeats, int play_mode = 0) {
    song().rows[r] = {pattern, mark, loop_count, repeats, play_mode};
  }
  void play_passes(int n) {
    send(SEQ_ID_CLOCK_SOURCE, 1);
    if (f.current_state != 1) {
      send(SEQ_ID_PLAY, 1);
      clock_ticks(1);
      --n;
    }
    steps(n);
  }
};

TEST(SequencerSongChaining, RepeatsLoopsAndTheEnd) {
  SongProbe p;
  p.row(0, 1, 0, 0, 3);
  p.row(1, 2, 1, 2, 1);
  p.row(2, 3, 0, 0, 0); // repeats 0 plays once
  p.row(3, 4, 2, 0, 1);
  p.song().last_row = 4;
  p.send(SEQ_ID_STOP, 1);
  p.frame(0, 0, 0); // the reset: position to start_row
  p.play_passes(12);
  // Patterns 0 x3, the loop 1 2 3 twice, then the empty row restarts at 0.
  EXPECT_EQ(p.passes, (std::vector<int>{0, 0, 0, 1, 2, 3, 1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(p.f.get_pattern, 0);

  // With once the empty row stops the song: the empty pattern plays until
  // the stop, and the reset puts the position back at start_row.
  SongProbe q;
  q.row(0, 2, 0, 0, 1);
  q.row(1, 3, 0, 0, 2);
  q.song().start_row = 0;
  q.send(SEQ_ID_ONCE, 1);
  q.play_passes(4);
  // The reset on the next sample sets up a pass from start_row again, which
  // is never heard: the stop comes on the next rising edge.
  EXPECT_EQ(q.passes, (std::vector<int>{1, 2, 2, SEQ_EMPTY_PATTERN, 1}));
  EXPECT_EQ(q.song().position, 0);
  const size_t heard = q.heard.size();
  q.clock_ticks(2);
  EXPECT_EQ(q.f.current_state, 0);
  EXPECT_EQ(q.heard.size(), heard);
}

TEST(SequencerSongChaining, StartRowRowPlayModeAndTheLastRow) {
  SongProbe p;
  p.row(3, 5, 0, 0, 1, 5); // RDM2
  p.row(4, 6, 0, 0, 1, 2); // BWD
  p.song().start_row = 3;
  p.send(SEQ_ID_STOP, 1);
  p.frame(0, 0, 0);
  p.play_passes(1);
  EXPECT_EQ(p.passes, std::vector<int>{4});
  EXPECT_EQ(p.f.play_mode, SEQ_RDM2);
  EXPECT_EQ(p.f.requested_play_mode, SEQ_FWD); // this type keeps the requested mode
  // An RDM2 pass after its setup counts from 0: one step more than its
  // length; then row 4 in BWD, then the end restarts at start_row.
  p.play_passes(3);
  EXPECT_EQ(p.passes, (std::vector<int>{4, 5, 4}));
  EXPECT_EQ(p.f.play_mode, SEQ_RDM2);

  ProbeT<true> q(true);
  for (int k = 0; k < SEQ_SONGS; ++k)
    sequencer_song_reset(q.songs, k);
  q.f.mode = SEQ_SONG_MODE;
  q.songs[0].rows[0] = {1, 0, 0, 1, 5};
  q.start_external();
  q.clock_ticks(1);
  EXPECT_EQ(q.f.play_mode, SEQ_RDM2);
  EXPECT_EQ(q.f.requested_play_mode, SEQ_RDM2);

  // A song without an empty row ends after row 999: it restarts at
  // start_row, or with once stops at row 999.
  for (int once = 0; once <= 1; ++once) {
    SongProbe s;
    for (int r = 0; r < SEQ_ROWS; ++r)
      s.row(r, 1 + r % 32, 0, 0, 1);
    s.song().last_row = 999;
    s.song().start_row = 2;
    s.song().position = 997;
    s.song().repeat_counter = 1;
    s.send(SEQ_ID_ONCE, once);
    s.play_passes(3);
    if (once) {
      // The stop, then the reset's pass setup from start_row, never heard.
      EXPECT_EQ(s.passes, (std::vector<int>{998 % 32, 999 % 32, SEQ_EMPTY_PATTERN, 2}));
      s.clock_ticks(1);
      EXPECT_EQ(s.f.current_state, 0);
    } else {
      EXPECT_EQ(s.passes, (std::vector<int>{998 % 32, 999 % 32, 2}));
      EXPECT_EQ(s.song().position, 2);
    }
  }
}

TEST(SequencerSongChaining, EmptySongsAndHold) {
  // All rows empty: the empty pattern, pass after pass.
  SongProbe p;
  p.play_passes(3);
  EXPECT_EQ(p.passes, (std::vector<int>{SEQ_EMPTY_PATTERN, SEQ_EMPTY_PATTERN, SEQ_EMPTY_PATTERN}));
  // Rows outside 0..32 play the empty pattern and do not end the song.
  SongProbe q;
  q.row(0, 40, 0, 0, 1);
  q.row(1, -2, 0, 0, 1);
  q.row(2, 7, 0, 0, 1);
  q.play_passes(3);
  EXPECT_EQ(q.passes, (std::vector<int>{SEQ_EMPTY_PATTERN, SEQ_EMPTY_PATTERN, 6}));
  // Hold: the pattern keeps playing without pass setups.
  q.f.mode = 2;
  q.play_passes(3);
  EXPECT_EQ(q.passes.size(), 3u);
  EXPECT_EQ(q.f.current_pattern, 6);
  // Pattern selection in song mode moves only the edited pattern.
  q.f.mode = SEQ_SONG_MODE;
  q.send(SEQ_ID_PATTERN, 9);
  EXPECT_EQ(q.f.get_pattern, 9);
  EXPECT_EQ(q.f.current_pattern, 6);
  // Song selection while playing waits for nothing: it is dropped.
  q.send(SEQ_ID_SONG, 3);
  EXPECT_EQ(q.f.current_song, 0);
  EXPECT_EQ(q.f.requested_song, 3);
  q.f.current_state = 0;
  q.send(SEQ_ID_SONG, 3);
  EXPECT_EQ(q.f.current_song, 3);
  q.send(SEQ_ID_SONG, 8);
  EXPECT_EQ(q.f.current_song, 3);
}

} // namespace
