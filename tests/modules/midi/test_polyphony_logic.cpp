#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "modules/midi/polyphony_logic.h"
#include "tests/modules/midi/midi_event_test_util.h"

namespace {

class Poly : public ::testing::Test {
protected:
  Poly() {
    for (int v = 0; v < 128; ++v) {
      lists.emplace_back(new MidiEventList());
      outs[v] = lists.back().get();
    }
    logic.wake = [](void* self, int voice) { static_cast<Poly*>(self)->woken.push_back(voice); };
    logic.wakeContext = this;
  }

  // One block; answers the events of every voice that got any.
  std::map<int, std::vector<Ev>> run(const std::vector<Ev>& events, int polyphony,
                                     int strategy = PolyphonyLogic::SMART, int frames = 256) {
    for (auto& l : lists)
      l->clear();
    MidiEventList in;
    fill_list(in, events);
    logic.process(in, outs, frames, polyphony, strategy);
    std::map<int, std::vector<Ev>> got;
    for (int v = 0; v < 128; ++v)
      if (lists[v]->count)
        got[v] = list_events(*lists[v]);
    return got;
  }

  // The voice each note-on went to, in order.
  static std::vector<int> noteOnVoices(const std::map<int, std::vector<Ev>>& got) {
    std::vector<std::pair<uint32_t, int>> ons;
    for (const auto& kv : got)
      for (const Ev& e : kv.second)
        if ((e.status & 0xF0) == 0x90)
          ons.push_back({e.frame, kv.first});
    std::sort(ons.begin(), ons.end());
    std::vector<int> voices;
    for (auto& p : ons)
      voices.push_back(p.second);
    return voices;
  }

  PolyphonyLogic logic;
  std::vector<std::unique_ptr<MidiEventList>> lists;
  MidiEventList* outs[128];
  std::vector<int> woken;
};

TEST_F(Poly, SmartReusesTheNotesVoiceAndStealsTheOldest) {
  auto got = run({{0, 0x90, 60, 100}, {5, 0x80, 60, 0}, {10, 0x90, 60, 90}}, 8);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x90, 60, 100}, {5, 0x80, 60, 64}, {10, 0x90, 60, 90}}));
  EXPECT_EQ(got.size(), 1u);

  std::vector<Ev> held;
  for (int k = 0; k < 7; ++k)
    held.push_back({static_cast<uint32_t>(k), 0x90, 61 + k, 100});
  got = run(held, 8);
  EXPECT_EQ(noteOnVoices(got), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(logic.activeCount, 8);

  // Voice 0 changed longest ago: its note-off (velocity 0) at the stealing
  // frame, the new note one frame later.
  got = run({{20, 0x90, 70, 110}}, 8);
  EXPECT_EQ(got[0], (std::vector<Ev>{{20, 0x80, 60, 0}, {21, 0x90, 70, 110}}));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(logic.activeCount, 8);
}

TEST_F(Poly, RoundRobinCyclesThroughTheVoices) {
  std::vector<Ev> ev;
  for (int k = 0; k < 4; ++k) {
    ev.push_back({static_cast<uint32_t>(10 * k), 0x90, 60 + k, 100});
    ev.push_back({static_cast<uint32_t>(10 * k + 5), 0x80, 60 + k, 0});
  }
  ev.push_back({50, 0x90, 70, 100});
  EXPECT_EQ(noteOnVoices(run(ev, 4, PolyphonyLogic::ROUND_ROBIN)),
            (std::vector<int>{0, 1, 2, 3, 0}));

  // All four busy: the voice at the index is taken over.
  auto got = run({{0, 0x90, 71, 1}, {1, 0x90, 72, 1}, {2, 0x90, 73, 1}, {3, 0x90, 74, 1}}, 4,
                 PolyphonyLogic::ROUND_ROBIN);
  EXPECT_EQ(noteOnVoices(got), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(got[0], (std::vector<Ev>{{3, 0x80, 70, 0}, {4, 0x90, 74, 1}}));
}

TEST_F(Poly, RoundRobinAfterLoweringThePolyphonyStaysBelowIt) {
  std::vector<Ev> ev;
  for (int k = 0; k < 6; ++k)
    ev.push_back({static_cast<uint32_t>(k), 0x90, 60 + k, 100});
  run(ev, 8, PolyphonyLogic::ROUND_ROBIN);
  EXPECT_EQ(logic.roundRobinIndex, 6);
  logic.polyphonyChanged();
  auto got = run({{10, 0x90, 40, 100}, {20, 0x80, 40, 0}}, 4, PolyphonyLogic::ROUND_ROBIN);
  ASSERT_EQ(noteOnVoices(got), (std::vector<int>{2}));
  EXPECT_EQ(got[2].back(), (Ev{20, 0x80, 40, 64}));
  EXPECT_EQ(logic.activeCount, 0);
}

TEST_F(Poly, GlitchAvoiderPrefersAFreshVoiceThenChoosesBetweenTwo) {
  const int G = PolyphonyLogic::GLITCH_AVOIDER;
  EXPECT_EQ(noteOnVoices(run({{0, 0x90, 60, 100}, {1, 0x80, 60, 0}}, 4, G)), (std::vector<int>{0}));
  // Not the voice still releasing 60.
  EXPECT_EQ(noteOnVoices(run({{0, 0x90, 60, 100}, {1, 0x80, 60, 0}}, 4, G)), (std::vector<int>{1}));
  // Two voices played 60, both free: the one that changed longer ago.
  EXPECT_EQ(noteOnVoices(run({{0, 0x90, 60, 100}}, 4, G)), (std::vector<int>{0}));
  // Voice 0 sounds 60, voice 1 is free: the free one.
  EXPECT_EQ(noteOnVoices(run({{0, 0x90, 60, 100}}, 4, G)), (std::vector<int>{1}));
  // Both sound 60 and voices 2, 3 are free: the older of the two is taken over.
  auto got = run({{0, 0x90, 60, 100}}, 4, G);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x80, 60, 0}, {1, 0x90, 60, 100}}));
}

TEST_F(Poly, NoteOffVelocities) {
  auto got = run({{0, 0x90, 60, 100},
                  {0, 0x90, 62, 100},
                  {0, 0x90, 64, 100},
                  {4, 0x80, 60, 0},
                  {5, 0x80, 62, 30},
                  {6, 0x90, 64, 0}},
                 8);
  EXPECT_EQ(got[0].back(), (Ev{4, 0x80, 60, 64}));
  EXPECT_EQ(got[1].back(), (Ev{5, 0x80, 62, 30}));
  EXPECT_EQ(got[2].back(), (Ev{6, 0x80, 64, 64}));
}

TEST_F(Poly, MonophonicLastNotePriority) {
  auto got = run({{0, 0x90, 60, 100}, {10, 0x90, 64, 90}, {20, 0x80, 64, 0}, {30, 0xA0, 99, 5},
                  {40, 0x80, 60, 0}, {50, 0xA0, 60, 5}},
                 1);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x90, 60, 100},
                                     {10, 0x80, 60, 64},
                                     {11, 0x90, 64, 90},
                                     {20, 0x80, 64, 64},
                                     {20, 0x90, 60, 90},
                                     {30, 0xA0, 99, 5},
                                     {40, 0x80, 60, 64}}));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(woken, (std::vector<int>{0, 0, 0}));
}

// Legato with three keys: releasing a key that is not sounding changes
// nothing; releasing the sounding one returns to the latest key still held,
// at the same frame and with the velocity of the last note-on; striking the
// sounding key again ends it first.
TEST_F(Poly, MonophonicLegatoReturnsToTheLatestHeldKey) {
  auto got = run({{0, 0x90, 60, 100},
                  {10, 0x90, 64, 90},
                  {20, 0x90, 67, 80},
                  {30, 0x80, 64, 0},
                  {40, 0x80, 67, 0},
                  {50, 0x90, 60, 70},
                  {60, 0x80, 60, 0},
                  {70, 0x80, 64, 0}},
                 1);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x90, 60, 100},
                                     {10, 0x80, 60, 64},
                                     {11, 0x90, 64, 90},
                                     {20, 0x80, 64, 64},
                                     {21, 0x90, 67, 80},
                                     {40, 0x80, 67, 64},
                                     {40, 0x90, 60, 80},
                                     {50, 0x80, 60, 64},
                                     {51, 0x90, 60, 70},
                                     {60, 0x80, 60, 64}}));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(logic.monoNote, -1);
}

// With every voice busy the first voice that played the note is taken over;
// note bytes of 0x80 and above count as their low seven bits.
TEST_F(Poly, GlitchAvoiderWithEveryVoiceBusyTakesTheFirstMatch) {
  const int G = PolyphonyLogic::GLITCH_AVOIDER;
  auto got = run({{0, 0x90, 60, 100},
                  {1, 0x80, 60, 0},
                  {2, 0x90, 60, 100},
                  {3, 0x90, 60, 100},
                  {10, 0x90, 0xBC, 100}},
                 2, G);
  EXPECT_EQ(noteOnVoices(got), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(got[0].back(), (Ev{11, 0x90, 60, 100}));
  EXPECT_EQ(logic.activeCount, 2);
  got = run({{0, 0x80, 0xBC, 0}}, 2, G);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x80, 60, 64}}));
  EXPECT_EQ(got[1], (std::vector<Ev>{{0, 0x80, 60, 64}}));
  EXPECT_EQ(logic.activeCount, 0);
}

TEST_F(Poly, OnlyChannelOneIsHandledAndOthersGoToVoicesOneToN) {
  auto got = run({{0, 0x91, 60, 100}, {1, 0xE1, 0, 0}, {2, 0xB1, 1, 1}}, 8);
  EXPECT_TRUE(got.empty());

  got = run({{0, 0x90, 60, 100}, {1, 0xE0, 0, 70}, {2, 0xF0, 0x80, 60, 0, 0.5f},
             {3, 0xF0, 0x81, 60, 0, 0.5f}, {4, 0xA0, 60, 9}},
            3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x90, 60, 100},
                                     {1, 0xE0, 0, 70},
                                     {2, 0xF0, 0x80, 60, 0, 0.5f},
                                     {4, 0xA0, 60, 9}}));
  EXPECT_EQ(got[1], (std::vector<Ev>{{1, 0xE0, 0, 70}, {2, 0xF0, 0x80, 60, 0, 0.5f}}));
  EXPECT_EQ(got[2], got[1]);
}

TEST_F(Poly, PolyphonyChangeSilencesEveryVoiceAtFrameZero) {
  run({{0, 0x90, 60, 100}, {1, 0x90, 64, 100}, {2, 0x90, 67, 100}, {3, 0x80, 64, 0}}, 8);
  logic.polyphonyChanged();
  auto got = run({{5, 0x90, 70, 100}}, 2);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x80, 60, 64}}));
  EXPECT_EQ(got[2], (std::vector<Ev>{{0, 0x80, 67, 64}}));
  // Voice 1 was released before the change, so it is the free one released
  // longest ago.
  EXPECT_EQ(got[1], (std::vector<Ev>{{5, 0x90, 70, 100}}));

  // Mono note too.
  run({{0, 0x90, 50, 100}}, 1);
  logic.polyphonyChanged();
  got = run({}, 1);
  EXPECT_EQ(got[0], (std::vector<Ev>{{0, 0x80, 50, 64}}));
  EXPECT_EQ(logic.monoNote, -1);
}

TEST_F(Poly, EveryNoteOnWakesItsVoice) {
  run({{0, 0x90, 60, 100}, {1, 0x90, 62, 100}, {2, 0x80, 60, 0}, {3, 0x90, 64, 100}}, 4,
      PolyphonyLogic::ROUND_ROBIN);
  EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
}

TEST_F(Poly, VoiceNumbersOutsideTheVoicesDoNothing) {
  logic.configure(8, PolyphonyLogic::SMART);
  logic.voiceOn(128, 60, 100, 0);
  logic.voiceOn(-1, 60, 100, 0);
  logic.voiceOff(128, 0, 64);
  logic.voiceOff(-5, 0, 64);
  EXPECT_EQ(logic.activeCount, 0);
  EXPECT_EQ(logic.stampCounter, 1u);
  EXPECT_TRUE(woken.empty());
}

TEST_F(Poly, EventsBeyondTheSubBlockWait) {
  auto got = run({{10, 0x90, 60, 100}, {300, 0x90, 61, 100}}, 4, PolyphonyLogic::SMART, 256);
  EXPECT_EQ(noteOnVoices(got), (std::vector<int>{0}));
}

} // namespace
