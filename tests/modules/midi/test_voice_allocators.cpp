// Voice allocators: the stealing rules of the three managers and of the
// just-intonation allocator over one table of note sequences, and the
// just-intonation offsets against cents computed here from the just ratios.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/midi/voice_allocators.h"

namespace {

// One step of a sequence: note-on, note-off, note-on avoiding a voice, or a
// reset to a voice count.
struct Op {
  char kind; // 'n' on, 'f' off, 'a' on avoiding, 'r' reset
  int note;
  int voice = -1;
};

std::vector<int> run(VoiceAllocator& a, const std::vector<Op>& ops) {
  std::vector<int> results;
  for (const Op& op : ops) {
    switch (op.kind) {
    case 'n':
      results.push_back(a.noteOn(op.note));
      break;
    case 'f':
      results.push_back(a.noteOff(op.note));
      break;
    case 'a':
      results.push_back(a.noteOnAvoiding(op.note, op.voice));
      break;
    default:
      a.reset(op.note);
      results.push_back(-2);
      break;
    }
  }
  return results;
}

struct Case {
  const char* name;
  int voices;
  std::vector<Op> ops;
  int age, low, high;   // result of the last step (the IT allocator as age)
  int probeNote;        // voiceOf(probeNote) afterwards ...
  int ageProbe, lowProbe, highProbe;
};

TEST(VoiceAllocatorRules, OneTableOverEveryAllocator) {
  const Case cases[] = {
      {"all held: steal by age, keep low, keep high", 4,
       {{'n', 60}, {'n', 62}, {'n', 64}, {'n', 65}, {'n', 67}}, 0, 3, 0, 60, -1, 0, -1},
      {"the low allocator's victim loses its slot", 4,
       {{'n', 60}, {'n', 62}, {'n', 64}, {'n', 65}, {'n', 67}}, 0, 3, 0, 65, 3, -1, 3},
      {"struck, released, struck again", 4, {{'n', 60}, {'f', 60}, {'n', 60}}, 0, 0, 0, 60, 0, 0,
       0},
      {"re-struck while the others are busy", 2, {{'n', 60}, {'n', 64}, {'f', 60}, {'n', 60}}, 0,
       0, 0, 64, 1, 1, 1},
      {"a released voice before any held one", 4,
       {{'n', 60}, {'n', 62}, {'n', 64}, {'n', 65}, {'f', 60}, {'n', 67}}, 0, 0, 0, 60, -1, -1,
       -1},
      {"note 0 loses its voice like any note", 2, {{'n', 0}, {'f', 0}, {'n', 5}, {'n', 7}}, 0, 1, 0,
       0, -1, -1, -1},
      {"avoiding the note's own voice", 3, {{'n', 60}, {'a', 60, 0}}, 1, 1, 1, 60, 1, 1, 1},
      {"a note-off without a voice", 2, {{'n', 60}, {'f', 61}}, -1, -1, -1, 60, 0, 0, 0},
      {"reset outside 1..capacity forgets the notes only", 2,
       {{'n', 60}, {'r', 3}, {'n', 62}}, 1, 1, 1, 60, -1, -1, -1},
      {"reset to fewer voices", 3, {{'n', 60}, {'n', 62}, {'r', 1}, {'n', 64}, {'n', 65}}, 0, 0,
       0, 64, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgeVoiceAllocator age(c.voices, c.voices);
    LowNoteVoiceAllocator low(c.voices, c.voices);
    HighNoteVoiceAllocator high(c.voices, c.voices);
    ITVoiceAllocator it(c.voices, c.voices);
    EXPECT_EQ(run(age, c.ops).back(), c.age);
    EXPECT_EQ(run(low, c.ops).back(), c.low);
    EXPECT_EQ(run(high, c.ops).back(), c.high);
    EXPECT_EQ(run(it, c.ops), run(*std::make_unique<AgeVoiceAllocator>(c.voices, c.voices), c.ops));
    EXPECT_EQ(age.voiceOf(c.probeNote), c.ageProbe);
    EXPECT_EQ(low.voiceOf(c.probeNote), c.lowProbe);
    EXPECT_EQ(high.voiceOf(c.probeNote), c.highProbe);
    EXPECT_EQ(it.voiceOf(c.probeNote), c.ageProbe);
  }
}

TEST(VoiceAllocatorRules, AvoidingUnbindsTheOldVoice) {
  AgeVoiceAllocator a(3, 3);
  ASSERT_EQ(a.noteOn(60), 0);
  const int v = a.noteOnAvoiding(60, 0);
  EXPECT_NE(v, 0);
  EXPECT_EQ(a.voiceOf(60), v);
  EXPECT_EQ(a.manager.nodes[0].note, -1);
  EXPECT_FALSE(a.manager.nodes[0].held);
  EXPECT_TRUE(a.isHeld(60));
  // A single voice has nothing else to offer: it is returned all the same.
  AgeVoiceAllocator one(1, 1);
  ASSERT_EQ(one.noteOn(60), 0);
  EXPECT_EQ(one.noteOnAvoiding(60, 0), 0);
  EXPECT_EQ(one.noteOnAvoiding(61, 0), 0);
}

TEST(VoiceAllocatorRules, HeldFlagsAndReleaseAll) {
  AgeVoiceAllocator a(2, 2);
  a.noteOn(60);
  a.noteOn(64);
  EXPECT_TRUE(a.isHeld(64));
  a.releaseAll();
  EXPECT_FALSE(a.isHeld(60));
  EXPECT_FALSE(a.isHeld(64));
  EXPECT_EQ(a.voiceOf(64), 1); // bindings stay
  EXPECT_FALSE(a.isHeld(99));
  // After a refused reset the held flags are as they were.
  a.noteOn(60);
  a.reset(0);
  EXPECT_EQ(a.voiceOf(60), -1);
  EXPECT_TRUE(a.manager.nodes[0].held);
}

TEST(VoiceAllocatorRules, RefusedSizesMakeNoNodes) {
  AgeVoiceAllocator none(0, 4);
  EXPECT_FALSE(none.manager.hasNodes());
  EXPECT_EQ(none.noteOn(60), -1);
  LowNoteVoiceAllocator tooMany(5, 4);
  EXPECT_FALSE(tooMany.manager.hasNodes());
  EXPECT_EQ(tooMany.noteOn(60), -1);
  ITVoiceAllocator it(5, 4);
  EXPECT_EQ(it.tuning, nullptr);
  it.retune(nullptr);
}

// ------------------------------------------------------- just intonation

double cents(double ratio, int semitones) { return 1200.0 * std::log2(ratio) - 100.0 * semitones; }

std::vector<double> retuned_cents(ITVoiceAllocator& a) {
  TunedNoteEvent e{};
  a.retune(&e);
  EXPECT_EQ(e.tuningValid, 1);
  std::vector<double> c;
  for (int v = 0; v < a.voices; ++v)
    c.push_back(e.offsets[v] * 1200.0);
  return c;
}

TEST(JustIntonation, MajorTriadAgainstJustRatios) {
  const double fifth = cents(3.0 / 2.0, 7);  // +1.955
  const double third = cents(5.0 / 4.0, 4);  // -13.686, the table says -13.690
  ITVoiceAllocator a(3, 3);
  ASSERT_EQ(a.noteOn(60), 0);
  ASSERT_EQ(a.noteOn(64), 1);
  ASSERT_EQ(a.noteOn(67), 2);
  std::vector<double> c = retuned_cents(a);
  // 60 leans on 67 (score 60 + 19 beats 60 + 28), 64 on 60, 67 is the root.
  EXPECT_EQ(a.tuning[0].reference, &a.tuning[2]);
  EXPECT_EQ(a.tuning[1].reference, &a.tuning[0]);
  EXPECT_TRUE(a.tuning[2].root);
  EXPECT_NEAR(c[0], -fifth, 0.01);
  EXPECT_NEAR(c[1], -fifth + third, 0.01);
  EXPECT_NEAR(c[2], 0.0, 1e-9);

  a.lowestTempered = true;
  c = retuned_cents(a);
  EXPECT_EQ(a.referenceVoice, 0);
  EXPECT_NEAR(c[0], 0.0, 1e-6);
  EXPECT_NEAR(c[1], third, 0.01);
  EXPECT_NEAR(c[2], fifth, 0.01);

  // A released voice leaves the chord; inactive voices get the shift alone.
  a.noteOff(60);
  c = retuned_cents(a);
  EXPECT_EQ(a.referenceVoice, 1);
  EXPECT_NEAR(c[1], 0.0, 1e-6);
  EXPECT_NEAR(c[0], c[1], 1e-6);
}

TEST(JustIntonation, FarApartAndMinorSecond) {
  ITVoiceAllocator far(2, 2);
  far.noteOn(30);
  far.noteOn(80);
  std::vector<double> c = retuned_cents(far);
  EXPECT_TRUE(far.tuning[0].root);
  EXPECT_TRUE(far.tuning[1].root);
  EXPECT_EQ(c, (std::vector<double>{0.0, 0.0}));

  ITVoiceAllocator second(2, 2);
  second.noteOn(60);
  second.noteOn(61);
  c = retuned_cents(second);
  EXPECT_TRUE(second.tuning[0].linked);
  EXPECT_EQ(second.tuning[0].reference, &second.tuning[1]);
  EXPECT_EQ(c, (std::vector<double>{0.0, 0.0}));
}

TEST(JustIntonation, TableCostsAndSigns) {
  // Costs of the wide intervals that only serve when nothing else does.
  for (int d = 32; d <= 47; ++d) {
    if (d != 36) {
      EXPECT_GE(k_just_intervals[d].cost, 100002) << d;
    }
  }
  EXPECT_EQ(k_just_intervals[32].cost, 100002);
  EXPECT_EQ(k_just_intervals[47].cost, 100016);
  // Signs and sizes against the just ratios (the table is rounded).
  EXPECT_NEAR(k_just_intervals[2].offset * 1200.0, cents(9.0 / 8.0, 2), 0.01);
  EXPECT_NEAR(k_just_intervals[4].offset * 1200.0, cents(5.0 / 4.0, 4), 0.01);
  EXPECT_NEAR(k_just_intervals[5].offset * 1200.0, cents(4.0 / 3.0, 5), 0.01);
  EXPECT_NEAR(k_just_intervals[7].offset * 1200.0, cents(3.0 / 2.0, 7), 0.01);
  EXPECT_NEAR(k_just_intervals[8].offset * 1200.0, cents(8.0 / 5.0, 8), 0.01);
  EXPECT_EQ(k_just_intervals[4].offset, -0.0114083327f);
}

}  // namespace
