// The hold stage and the arpeggiator of "qd_polyvkey", event list in, event
// list out: the damper cases, the flush order, the five note orders, the
// octave lookup, the latch, both clocks and a full output list.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "modules/midi/note_hold_arpeggiator.h"
#include "modules/midi/qd_polyvkey.h"
#include "tests/modules/midi/record_test_util.h"

// Found by argument lookup: the event type lives in the global namespace.
static bool operator==(const NoteEvent& a, const NoteEvent& b) {
  return a.frame == b.frame && a.note == b.note && a.velocity == b.velocity;
}

static std::ostream& operator<<(std::ostream& out, const NoteEvent& e) {
  return out << "{" << e.frame << ", " << e.note << ", " << e.velocity << "}";
}

namespace {

using Events = std::vector<NoteEvent>;

Events output_of(const SustainStage& s) { return Events(s.output, s.output + s.output_count); }
Events output_of(const Arpeggiator& a) { return Events(a.output, a.output + a.output_count); }

// One hold-stage run over a whole event list.
Events hold(SustainStage& s, bool pedal, const Events& in, uint32_t start, int n,
            bool flush = false) {
  int read = 0;
  s.run(pedal, in.data(), static_cast<int>(in.size()), &read, start, n, flush);
  return output_of(s);
}

TEST(SustainStage, PedalCases) {
  auto s = std::make_unique<SustainStage>();
  s->prepare(44100.0f);
  // Released under the pedal: the note-off waits for the pedal to come up and
  // then sounds at the start of that run.
  EXPECT_EQ(hold(*s, true, {{0, 60, 100}, {10, 60, 0}}, 0, 64), (Events{{0, 60, 100}}));
  EXPECT_EQ(hold(*s, true, {}, 64, 64), Events{});
  EXPECT_EQ(hold(*s, false, {}, 128, 64), (Events{{128, 60, 0}}));
  EXPECT_EQ(s->state[60], 0);

  // Struck again while held: note-off then note-on at the second strike; a
  // repeated note-on of a key already down gives nothing.
  EXPECT_EQ(hold(*s, true, {{200, 62, 90}, {210, 62, 0}, {220, 62, 80}, {230, 62, 70}}, 192, 64),
            (Events{{200, 62, 90}, {220, 62, 0}, {220, 62, 80}}));
  EXPECT_EQ(s->keys_down, 1);
  // Without the pedal a note-off passes at its own frame.
  EXPECT_EQ(hold(*s, false, {{260, 62, 0}}, 256, 64), (Events{{260, 62, 0}}));
  EXPECT_EQ(s->keys_down, 0);
}

TEST(SustainStage, FlushReleasesHeldNotesAscendingWithTheLastStruckLast) {
  auto s = std::make_unique<SustainStage>();
  s->prepare(44100.0f);
  hold(*s, true, {{0, 67, 100}, {1, 48, 100}, {2, 64, 100}, {3, 60, 100}, {4, 72, 1}}, 0, 64);
  hold(*s, true, {{70, 72, 0}, {71, 48, 0}, {72, 60, 0}, {73, 64, 0}}, 64, 64);
  // 67 is still down: it stays. 72 was struck last.
  EXPECT_EQ(hold(*s, false, {{300, 50, 30}}, 256, 64),
            (Events{{256, 48, 0}, {256, 60, 0}, {256, 64, 0}, {256, 72, 0}, {300, 50, 30}}));
  // A requested flush releases the same way while the pedal stays down.
  hold(*s, true, {{330, 50, 0}}, 320, 64);
  EXPECT_EQ(hold(*s, true, {}, 400, 64, true), (Events{{400, 50, 0}}));
}

TEST(SustainStage, AFullOutputDropsTheRest) {
  auto s = std::make_unique<SustainStage>();
  s->prepare(44100.0f);
  // Re-strikes under the pedal make two events each: 3000 would overrun.
  Events in;
  for (int k = 0; k < 1500; ++k) {
    in.push_back({static_cast<uint32_t>(k), k % 128, 100});
    in.push_back({static_cast<uint32_t>(k), k % 128, 0});
  }
  const Events out = hold(*s, true, in, 0, 2000);
  EXPECT_EQ(out.size(), static_cast<size_t>(NOTE_STAGE_CAPACITY));
}

// The arpeggiator of a keyboard record, set through the record's messages.
class Arp : public ::testing::Test {
protected:
  void SetUp() override {
    m = create_qd_polyvkey("44100 1 1 0 4 kb");
    ASSERT_NE(m, nullptr);
    a = &reinterpret_cast<t_qd_polyvkey*>(m)->arpeggiator;
  }
  void TearDown() override { module_free_tree(m); }

  // A clock input with a rising edge every `period` frames, the first at
  // period / 2: a note-on at frame 0 restarts the pattern before the first
  // edge. (An edge on the frame of the first note-on steps, and the restart
  // that the note makes then steps again at the next edge.)
  static std::vector<float> clock(int frames, int period) {
    std::vector<float> q(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
      q[static_cast<size_t>(i)] = i % period >= period / 2 ? 1.0f : 0.0f;
    return q;
  }

  // Runs calls of n frames (the input in the first one) and gathers the output.
  Events play(const Events& first, int calls, int n, const std::vector<float>& q = {}) {
    Events all;
    for (int c = 0; c < calls; ++c) {
      const Events in = c == 0 ? first : Events{};
      const float* clk = q.empty() ? nullptr : q.data() + static_cast<size_t>(c) * n;
      a->run(in.data(), static_cast<int>(in.size()), clk, start, n, false);
      const Events out = output_of(*a);
      all.insert(all.end(), out.begin(), out.end());
      start += static_cast<uint32_t>(n);
    }
    return all;
  }

  static std::vector<int> struck(const Events& e) {
    std::vector<int> notes;
    for (const NoteEvent& x : e)
      if (x.velocity > 0)
        notes.push_back(x.note);
    return notes;
  }

  t_module* m = nullptr;
  Arpeggiator* a = nullptr;
  uint32_t start = 0;
};

TEST_F(Arp, NoteOrders) {
  const int C3 = 48, B3 = 59, C4 = 60, E4 = 64, G4 = 67, C5 = 72, E5 = 76, G5 = 79;
  const struct {
    int order, range;
    std::vector<int> held;
    std::vector<int> expect;
  } cases[] = {
      {0, 1, {C4, E4, G4}, {C4, E4, G4, C5, E5, G5, C4, E4}},
      {1, 0, {B3, C4}, {C4, B3, C4, B3, C4}},
      {2, 0, {C4, E4, G4}, {C4, E4, G4, E4, C4, E4, G4}},
      {3, 0, {C4, E4, G4}, {C4, E4, G4, G4, E4, C4, C4, E4}},
      {2, 0, {C3}, {C3, C3, C3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    TearDown();
    SetUp();
    set_int(m, Arpeggiator::ID_NOTE_ORDER, c.order);
    set_int(m, Arpeggiator::ID_OCTAVE_RANGE, c.range);
    set_int(m, Arpeggiator::ID_SYNC, 24); // 1/6 beat: 10 edges a step
    Events in;
    for (int n : c.held)
      in.push_back({0, n, 100});
    const int steps = static_cast<int>(c.expect.size());
    // An edge every 2 frames: a step every 20 frames.
    const Events out = play(in, 1, 20 * steps, clock(20 * steps, 2));
    EXPECT_EQ(struck(out), c.expect);
    // Each note ends before the next one starts.
    int sounding = -1;
    for (const NoteEvent& e : out) {
      if (e.velocity > 0) {
        EXPECT_EQ(sounding, -1);
        sounding = e.note;
      } else {
        EXPECT_EQ(e.note, sounding);
        sounding = -1;
      }
    }
  }
}

TEST_F(Arp, ChordOrderStrikesEveryVirtualNoteAndRestsOnOffSteps) {
  set_int(m, Arpeggiator::ID_NOTE_ORDER, 4);
  set_int(m, Arpeggiator::ID_OCTAVE_RANGE, 1);
  set_int(m, Arpeggiator::ID_SYNC, 24);
  set_int(m, Arpeggiator::ID_LENGTH, 1);          // two steps
  set_int(m, Arpeggiator::ID_STEP_0 + 1, 0);      // the second rests
  const Events out = play({{0, 60, 100}, {0, 64, 90}}, 1, 80, clock(80, 2));
  // Steps at frames 1, 21 (rest), 41, 61 (rest); each chord ends two edges
  // before the next step.
  const Events chord = {{1, 60, 100}, {1, 64, 90}, {1, 72, 100}, {1, 76, 90}};
  ASSERT_GE(out.size(), 16u);
  EXPECT_EQ(Events(out.begin(), out.begin() + 4), chord);
  EXPECT_EQ(out[4], (NoteEvent{17, 60, 0}));
  EXPECT_EQ(out[8], (NoteEvent{41, 60, 100}));
  EXPECT_EQ(out.size(), 16u);
}

TEST_F(Arp, OctaveLookup) {
  set_int(m, Arpeggiator::ID_OCTAVE_RANGE, 2);
  a->held_velocity[60] = 100;
  a->held_velocity[62] = 50;
  const struct {
    int span;
    int note;
    int velocity;
  } cases[] = {
      {1, 84, 100}, {1, 72, 100}, {1, 96, 0},  {1, 48, 0}, {1, 74, 50},
      {0, 48, 100}, {0, 36, 100}, {0, 24, 0},  {0, 72, 0},
      {2, 72, 100}, {2, 36, 100}, {2, 38, 50}, {2, 61, 0}, {2, 60, 100},
  };
  for (const auto& c : cases) {
    set_int(m, Arpeggiator::ID_OCTAVE_SPAN, c.span);
    EXPECT_EQ(a->lookup(c.note), c.velocity) << "span " << c.span << " note " << c.note;
  }
}

TEST_F(Arp, LatchReleasesAtTheNextStrikeWithoutRestartingThePattern) {
  set_int(m, Arpeggiator::ID_LATCH, 1);
  set_int(m, Arpeggiator::ID_SYNC, 24);
  const std::vector<float> q = clock(640, 2);
  play({{0, 60, 100}, {0, 64, 100}, {0, 67, 100}}, 1, 64, q);
  play({{70, 60, 0}, {70, 64, 0}, {70, 67, 0}}, 1, 64, {q.begin() + 64, q.end()});
  EXPECT_EQ(a->held_count, 3); // latched
  // Steps fall at 1, 21, 41, ...
  play({}, 1, 64, {q.begin() + 128, q.end()});
  const int step_before = a->step_index;
  const Events out = play({{197, 62, 80}}, 1, 64, {q.begin() + 192, q.end()});
  const Events latch_out(a->latch_stage.output, a->latch_stage.output + a->latch_stage.output_count);
  EXPECT_EQ(latch_out, (Events{{192, 60, 0}, {192, 64, 0}, {192, 67, 0}, {197, 62, 80}}));
  EXPECT_TRUE(a->latch_released);
  // No restart: the next steps are at 201, 221 and 241 on the old grid, and
  // they play D4.
  EXPECT_EQ(struck(out), (std::vector<int>{62, 62, 62}));
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1], (NoteEvent{201, 62, 80}));
  EXPECT_EQ(a->step_index, (step_before + 3) % ARP_STEPS);
}

// arp_sync 17 (division 2) counts 120 clock edges a step, however the edges
// are spaced; without long steps each note ends two edges before the next.
TEST_F(Arp, SyncedStepsCountClockEdges) {
  for (int long_step : {0, 1}) {
    SCOPED_TRACE(long_step);
    TearDown();
    SetUp();
    start = 0;
    set_int(m, Arpeggiator::ID_LONG_STEP, long_step);
    // 4 frames an edge, then 6 from frame 2000 on (inside a call).
    std::vector<float> q;
    std::vector<int> edges;
    for (int i = 0; i < 4096; ++i) {
      const int period = i < 2000 ? 4 : 6;
      const int phase = i < 2000 ? i % 4 : (i - 2000) % 6;
      q.push_back(phase >= period / 2 ? 1.0f : 0.0f);
      if (q.back() > 0.5f && (i == 0 || q[static_cast<size_t>(i - 1)] < 0.5f))
        edges.push_back(i);
    }
    const Events out = play({{0, 60, 100}}, 4, 1024, q);
    std::vector<uint32_t> ons, offs;
    for (const NoteEvent& e : out)
      (e.velocity > 0 ? ons : offs).push_back(e.frame);
    std::vector<uint32_t> want_ons, want_offs;
    for (size_t k = 0; k < edges.size(); k += 120) {
      want_ons.push_back(static_cast<uint32_t>(edges[k]));
      if (k > 0)
        want_offs.push_back(static_cast<uint32_t>(long_step ? edges[k] : edges[k - 2]));
    }
    EXPECT_EQ(ons, want_ons);
    EXPECT_EQ(offs, want_offs);
  }
}

// Own clock at 5 steps a second: 240 edges of sr x 30 / (5 x 14400) frames
// each half, a step every sr / 5 frames.
TEST_F(Arp, OwnClockStepsAtTheRate) {
  set_int(m, Arpeggiator::ID_SYNC, 0);
  const Events out = play({{0, 60, 100}, {0, 64, 100}}, 30, 1024);
  std::vector<uint32_t> ons, offs;
  for (const NoteEvent& e : out)
    (e.velocity > 0 ? ons : offs).push_back(e.frame);
  ASSERT_GE(ons.size(), 3u);
  const double half = 44100.0 * 30.0 / (5.0 * 14400.0);
  for (size_t k = 1; k < ons.size(); ++k) {
    EXPECT_EQ(ons[k] - ons[k - 1], 8820u);
    // The release two edges (four half periods) before the step.
    EXPECT_NEAR(static_cast<double>(offs[k - 1]), ons[k] - 4.0 * half, 1.0);
  }
  set_int(m, Arpeggiator::ID_LONG_STEP, 1);
  const Events later = play({}, 20, 1024);
  for (size_t k = 0; k + 1 < later.size(); k += 2) {
    EXPECT_EQ(later[k].velocity, 0);
    EXPECT_EQ(later[k].frame, later[k + 1].frame); // released at the next step
  }
}

TEST_F(Arp, AFullOutputDropsEmissions) {
  set_int(m, Arpeggiator::ID_NOTE_ORDER, 4);
  set_int(m, Arpeggiator::ID_SYNC, 24);
  Events in;
  for (int n = 0; n < 128; ++n)
    in.push_back({0, n, 100});
  // 256 events a step, a step every 20 frames.
  play(in, 1, 400, clock(400, 2));
  EXPECT_EQ(a->output_count, NOTE_STAGE_CAPACITY);
}

}  // namespace
