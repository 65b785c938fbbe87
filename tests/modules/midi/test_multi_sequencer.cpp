// The multi sequencer "sequencer": its note steps on the gate, pitch,
// velocity and slide outputs, its pattern editor messages and notices, and
// its own lines of the state text. The song editor, song play and the
// state text with songs are tested with the song types.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/midi/multi_sequencer.h"
#include "modules/midi/song_editor.h"
#include "tests/modules/midi/sequencer_rig.h"

namespace {

enum { kGate = 4, kPitch = 5, kVelocity = 6, kSlide = 7 };

struct Multi : SequencerRig {
  Multi() : SequencerRig(create_sequencer) { set(SEQ_ID_CLOCK_SOURCE, 1); }
  SequencerNote& seq() { return sequencer_note_of(m); }
  // Step s: note value (note + 128 fine), velocity and shift positions,
  // gate and slide.
  void step(int s, int note_value, int velocity, int shift, int gate, int slide) {
    set(SEQ_NOTE_ID_NOTE + s, note_value);
    set(SEQ_NOTE_ID_VELOCITY + s, velocity);
    set(SEQ_NOTE_ID_SHIFT + s, shift);
    set(SEQ_NOTE_ID_GATE + s, gate);
    set(SEQ_NOTE_ID_SLIDE + s, slide);
  }
  std::vector<float> play(int samples, int output) { return run(samples, output, external_clock); }
};

int ulps(float a, float b) {
  int n = 0;
  while (a != b && n < 100) {
    a = std::nextafter(a, b);
    ++n;
  }
  return n;
}

// The pitch uses 1/12 and 1/1200 at single precision and 63/1200 at double
// precision, summed wide and rounded once; the single-precision constants
// put note 72 a few 1e-7 V from 1 V.
TEST(MultiSequencer, PitchOfEveryNoteAndFine) {
  const double twelfth = 0.083333336f, cent = 0.00083333335f;
  for (int n = 0; n < 128; ++n)
    for (int f = 0; f < 128; ++f) {
      const double expected = n * twelfth - 5 + (f * cent - 63.0 / 1200.0);
      ASSERT_LE(ulps(seq_note_pitch(n, f), static_cast<float>(expected)), 1) << n << ' ' << f;
      ASSERT_NEAR(seq_note_pitch(n, f), n / 12.0 - 5 + f / 1200.0 - 0.0525, 6e-7) << n << ' ' << f;
    }
  EXPECT_NEAR(seq_note_pitch(72, 63), 1.0f, 3e-7);
  EXPECT_NEAR(seq_note_pitch(60, 63), 0.0f, 2e-7);
}

// A start plays step 1 first (step 0 closes the pass), at the first rising
// clock edge; a step lasts 60 ticks of two samples.
TEST(MultiSequencer, StepsPlayOnTheNoteOutputs) {
  Multi r;
  r.step(1, 72 + 128 * 63, 127, 0, 1, 0);
  r.step(2, 48 + 128 * 73, 64, 0, 1, 1);
  r.set(SEQ_ID_PLAY, 1);
  const int step = 120; // samples
  std::vector<float> gate = r.play(2 * step, kGate);
  EXPECT_NEAR(r.ports->out(kPitch)[0], seq_note_pitch(48, 73), 0.0f);
  EXPECT_EQ(r.ports->out(kVelocity)[0], 64 * 0.007874016f);
  EXPECT_EQ(r.ports->out(kSlide)[0], 1.0f);
  // Step 1 opened the gate at its first tick, for 30 ticks.
  EXPECT_EQ(gate[0], 1.0f);
  EXPECT_EQ(gate[59], 1.0f);
  EXPECT_EQ(gate[60], 0.0f);
  // Stop: every note output is 0 while stopped.
  r.set(SEQ_ID_PLAY, 0);
  r.play(4, kGate);
  for (int o : {kGate, kPitch, kVelocity, kSlide})
    EXPECT_EQ(r.ports->out(o)[0], 0.0f) << o;
  // A reset while playing closes gate and slide, keeps pitch and velocity.
  Multi q;
  q.step(1, 72 + 128 * 63, 127, 0, 1, 1);
  q.set(SEQ_ID_PLAY, 1);
  q.play(10, kGate);
  ASSERT_EQ(q.ports->out(kGate)[0], 1.0f);
  q.run(1, kGate, [](long n, float* in) {
    external_clock(n, in);
    in[1] = 0.0f;
    in[2] = 1.0f;
  });
  EXPECT_EQ(q.ports->out(3)[0], 1.0f);
  EXPECT_EQ(q.ports->out(kGate)[0], 0.0f);
  EXPECT_EQ(q.ports->out(kSlide)[0], 0.0f);
  EXPECT_NEAR(q.ports->out(kPitch)[0], seq_note_pitch(72, 63), 0.0f);
  EXPECT_EQ(q.ports->out(kVelocity)[0], 127 * 0.007874016f);
}

// Gate length: 30 ticks, 60 on a slide step; a shift of half a step on an
// odd step with a swing of half a step would trigger at tick 60, which
// never comes.
TEST(MultiSequencer, GateLengthsShiftAndSwing) {
  struct Case {
    int slide, shift, swing;
    int step;       // the only step with its gate on
    int open_from;  // sample the gate opens (-1: never)
    int samples;    // samples it stays open
  } const cases[] = {
      {0, 0, 0, 1, 0, 60},      {1, 0, 0, 1, 0, 120},    {0, 32, 0, 1, 30, 60},
      {0, 0, 127, 1, 60, 60},   {0, 64, 127, 1, -1, 0},  {0, 64, 0, 1, 60, 60},
      {0, 0, 127, 2, 120, 60},  {1, 64, 127, 2, 180, 120},
  };
  for (const Case& c : cases) {
    Multi r;
    r.step(c.step, 60 + 128 * 63, 100, c.shift, 1, c.slide);
    r.set(SEQ_ID_SWING, c.swing);
    r.set(SEQ_ID_PLAY, 1);
    const std::vector<float> gate = r.play(16 * 120, kGate);
    int first = -1, open = 0;
    for (size_t n = 0; n < gate.size(); ++n)
      if (gate[n] == 1.0f) {
        if (first < 0)
          first = static_cast<int>(n);
        ++open;
      }
    EXPECT_EQ(first, c.open_from) << c.slide << ' ' << c.shift << ' ' << c.swing;
    EXPECT_NEAR(open, c.samples, 2) << c.slide << ' ' << c.shift << ' ' << c.swing;
  }
}

TEST(MultiSequencer, GateButtonsBlinkWhileTheirStepPlays) {
  Multi r;
  r.step(1, 60, 100, 0, 1, 0);
  r.set(SEQ_ID_PLAY, 1);
  r.notices();
  r.play(121, kGate);
  std::vector<std::pair<int, float>> buttons;
  for (const auto& e : r.notices())
    if (e.first >= SEQ_NOTE_ID_GATE && e.first < SEQ_NOTE_ID_GATE + 16)
      buttons.push_back(e);
  const std::vector<std::pair<int, float>> expected = {{97, 0.0f}, {97, 1.0f}, {98, 1.0f}};
  EXPECT_EQ(buttons, expected);
}

TEST(MultiSequencer, LastStepButtons) {
  Multi r;
  r.set(SEQ_ID_PLAY, 1);
  r.play(10, kGate);
  r.notices();
  EXPECT_EQ(r.set(SEQ_LAST_STEP_BUTTON + 7, 1), 0);
  EXPECT_EQ(r.seq().edited().requested_last_step, 7);
  EXPECT_EQ(r.seq().edited().last_step, 15) << "playing: the pass keeps its length";
  EXPECT_EQ(r.notices(), (std::vector<std::pair<int, float>>{{127, 0.0f}}));
  EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 15), 1);
  r.play(16 * 120, kGate);
  EXPECT_EQ(r.seq().edited().last_step, 7);
  EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 7), 1);
  // Another value: all 16 steps, the "none" button lit.
  r.set(SEQ_ID_PLAY, 0);
  r.play(4, kGate);
  r.notices();
  r.set(SEQ_LAST_STEP_BUTTON + 3, 0);
  const auto v = r.notices();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0], (std::pair<int, float>{127, 1.0f}));
  EXPECT_EQ(v.size(), 1u + 96) << "stopped: the pattern editor follows";
  EXPECT_EQ(r.seq().edited().last_step, 15);
  EXPECT_EQ(r.seq().edited().last_step_button, 127);
}

TEST(MultiSequencer, EditorValuesReadBack) {
  Multi r;
  struct Case {
    int id, value, back;
  } const cases[] = {
      {SEQ_NOTE_ID_SHIFT + 2, 64, 64},   {SEQ_NOTE_ID_SHIFT + 3, 127, 127},
      {SEQ_NOTE_ID_VELOCITY + 4, 127, 127}, {SEQ_NOTE_ID_VELOCITY + 5, 0, 0},
      {SEQ_NOTE_ID_SLIDE + 6, 1, 1},     {SEQ_NOTE_ID_GATE + 7, 1, 1},
      {SEQ_NOTE_ID_NOTE + 8, 72 + 128 * 70, 72 + 128 * 70},
      {SEQ_NOTE_ID_NOTE + 9, 5 + 128 * 1 + 16384, 5 + 128 + 16384},
      {SEQ_NOTE_ID_NOTE + 10, -1, 127 + 128 * 127 + 16384}, // masked into its fields
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.set(c.id, c.value), 0);
    EXPECT_EQ(r.get(c.id), c.back) << c.id;
  }
  EXPECT_EQ(r.seq().edited().steps[10].note, 127);
  EXPECT_EQ(r.seq().edited().steps[10].fine, 127);
  // The pitch display: id 12, and bit 14 of every note value.
  r.notices();
  r.set(SEQ_NOTE_ID_PITCH_DISPLAY, 0);
  const auto v = r.notices();
  ASSERT_EQ(v.size(), 16u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(v[static_cast<size_t>(i)].first, SEQ_NOTE_ID_NOTE + i);
  EXPECT_EQ(r.get(SEQ_NOTE_ID_PITCH_DISPLAY), 0);
  EXPECT_EQ(r.get(SEQ_NOTE_ID_NOTE + 8), 72 + 128 * 70);
  r.set(SEQ_NOTE_ID_NOTE + 0, 60 + 128 * 63 + 16384);
  EXPECT_EQ(r.get(SEQ_NOTE_ID_PITCH_DISPLAY), 1);
  // Ids outside the table.
  for (int id : {0, 3, 9, 13, 64, 79, 128, 143, 160, 10004})
    EXPECT_EQ(r.set(id, 1), 1) << id;
  t_message out{};
  EXPECT_EQ(r.m->get_value(r.m, 64, &out), 1);
  // A message of a kind without a number carries 0.
  t_message odd{};
  odd.kind = MSG_VALUE;
  odd.id = SEQ_NOTE_ID_GATE + 7;
  odd.value.f = 1.0f;
  EXPECT_EQ(r.m->set_value(r.m, &odd), 0);
  EXPECT_EQ(r.get(SEQ_NOTE_ID_GATE + 7), 0);
}

TEST(MultiSequencer, StateTextRoundTrips) {
  Multi a;
  for (int s = 0; s < 16; ++s)
    a.step(s, s * 7 + 128 * (s * 5), s * 8, s * 4, s % 2, s % 3 == 0);
  a.set(SEQ_NOTE_ID_PITCH_DISPLAY, 1);
  a.set(SEQ_LAST_STEP_BUTTON + 11, 1);
  a.set(SEQ_ID_ROW_PATTERN + 0, 3);
  const std::string text = a.save();
  EXPECT_EQ(text.rfind("  pitch_display     1\n  current_state     0\n", 0), 0u) << text.substr(0, 80);
  Multi b;
  b.load(text + "}");
  EXPECT_EQ(b.save(), text);
  EXPECT_EQ(b.seq().pitch_display, 1);
  EXPECT_EQ(b.get(SEQ_NOTE_ID_SHIFT + 5), 20);
  // Only the lowest bit of the flag is kept.
  Multi c;
  c.load("pitch_display 6\n}");
  EXPECT_EQ(c.seq().pitch_display, 0);
  c.load("pitch_display 7\n}");
  EXPECT_EQ(c.seq().pitch_display, 1);
}

} // namespace
