// The damper pedal's key-up marks and the voice a new note takes when every
// voice sounds: the road damper pedal -> all notes off -> polyphony manager,
// as the instrument's graph has it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/midi/midi_event_logic.h"
#include "modules/midi/midi_event_modules.h"
#include "modules/midi/midi_module_creators.h"
#include "modules/midi/polyphony_logic.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

constexpr int kKeyUp = MIDI_EXTRA_KEY_UP;

// A damper pedal marking key-ups, or not, passes a key released under the
// pedal as a marked note-off at once (the note sounds on) and the plain
// note-off when the pedal lifts (a note struck under the pedal is marked 1
// either way); a key released with the pedal up, and controller 64 itself,
// as before.
TEST(DamperPedalKeyUps, MarkedAtTheReleaseThenPlainAtTheLift) {
  const std::vector<Ev> in = {{0, 0xB0, 64, 127}, {1, 0x90, 60, 100}, {2, 0x80, 60, 30},
                              {3, 0xB0, 64, 0},   {4, 0x90, 62, 90},  {5, 0x80, 62, 0}};
  struct Case {
    bool marks;
    std::vector<Ev> out;
  };
  const Case cases[] = {
      {false, {{1, 0x90, 60, 100, 1}, {3, 0x80, 60, 64}, {4, 0x90, 62, 90}, {5, 0x80, 62, 0}}},
      {true,
       {{1, 0x90, 60, 100, 1}, {2, 0x80, 60, 30, kKeyUp}, {3, 0x80, 60, 64}, {4, 0x90, 62, 90}, {5, 0x80, 62, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks ? "marking" : "plain");
    DamperPedalLogic damper;
    damper.markKeyUps = c.marks;
    MidiEventList list, out;
    fill_list(list, in);
    damper.process(list, out, 64);
    EXPECT_EQ(list_events(out), c.out);
  }
}

// The creation word "key_ups", before the module's name, turns the marks
// on; a lone word is the name, whatever it is.
TEST(DamperPedalKeyUps, TheCreationWordBeforeTheName) {
  const struct {
    const char* line;
    bool marks;
    const char* name;
  } rows[] = {{"44100 1024 key_ups pedal", true, "pedal"},
              {"44100 1024 pedal", false, "pedal"},
              {"44100 1024 key_ups", false, "key_ups"},
              {"44100 1024 other pedal", false, "other"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    t_module* m = create_midi_damper_pedal(r.line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, r.name);
    EXPECT_EQ(class_module_object<MidiDamperPedal>(m)->logic.markKeyUps, r.marks);
  }
}

// All notes off and all sound off pass a key-up mark on and still count its
// note as sounding: the controller ends it.
TEST(DamperPedalKeyUps, AllNotesOffStillEndsANoteThePedalHolds) {
  for (bool soundOff : {false, true}) {
    AllNotesOffLogic logic(soundOff);
    const int controller = soundOff ? 120 : 123;
    MidiEventList in, out;
    fill_list(in, {{0, 0x90, 60, 100}, {1, 0x80, 60, 0, kKeyUp}, {2, 0xB0, controller, 0}});
    logic.process(in, out, 64);
    const std::vector<Ev> got = list_events(out);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], (Ev{1, 0x80, 60, 0, kKeyUp}));
    EXPECT_EQ(got[2], (Ev{2, 0x80, 60, 64, soundOff ? MIDI_EXTRA_SOUND_OFF : 0}));
  }
}

// The graph's road with four voices, the pedal down: C4 held, D4 and E4
// released, F4 held fill the voices. Each new note takes the oldest voice
// whose key is up (D4's, then E4's), and only then the oldest of all (C4's);
// a marked note-off ends no voice. Without the marks the oldest goes first,
// as it always did: the held C4.
class PedalRoad : public ::testing::Test {
 protected:
  PedalRoad() {
    for (int v = 0; v < 4; ++v) {
      lists.emplace_back(new MidiEventList());
      outs[v] = lists.back().get();
    }
  }

  // The voice each note-on went to in one block, in order, and the notes
  // the voices ended.
  std::vector<int> play(const std::vector<Ev>& events, int strategy, std::vector<int>* ended) {
    for (auto& l : lists) l->clear();
    MidiEventList in, pedalled, cleaned;
    fill_list(in, events);
    damper.process(in, pedalled, 512);
    notesOff.process(pedalled, cleaned, 512);
    poly.process(cleaned, outs, 512, 4, strategy);
    std::map<uint32_t, int> ons, offs;
    for (int v = 0; v < 4; ++v)
      for (const Ev& e : list_events(*lists[v])) {
        if ((e.status & 0xF0) == 0x90) ons[e.frame] = v;
        else offs[e.frame] = e.data1;
      }
    std::vector<int> voices;
    for (const auto& kv : ons) voices.push_back(kv.second);
    if (ended)
      for (const auto& kv : offs) ended->push_back(kv.second);
    return voices;
  }

  DamperPedalLogic damper;
  AllNotesOffLogic notesOff;
  PolyphonyLogic poly;
  std::vector<std::unique_ptr<MidiEventList>> lists;
  MidiEventList* outs[4];
};

const std::vector<Ev> kFill = {{0, 0xB0, 64, 127}, {1, 0x90, 60, 100},  {2, 0x90, 62, 100}, {3, 0x80, 62, 0},
                               {4, 0x90, 64, 100}, {5, 0x80, 64, 0},    {6, 0x90, 65, 100}};
const std::vector<Ev> kNext = {{10, 0x90, 67, 100}, {20, 0x90, 69, 100}, {30, 0x90, 71, 100}};

TEST_F(PedalRoad, ANoteThePedalAloneHoldsGivesWayFirst) {
  for (int strategy : {PolyphonyLogic::SMART, PolyphonyLogic::GLITCH_AVOIDER}) {
    SCOPED_TRACE(strategy);
    damper = DamperPedalLogic();
    damper.markKeyUps = true;
    notesOff = AllNotesOffLogic();
    poly = PolyphonyLogic();
    std::vector<int> ended;
    EXPECT_EQ(play(kFill, strategy, &ended), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(ended.empty()) << "a key-up under the pedal ended a voice";
    ended.clear();
    EXPECT_EQ(play(kNext, strategy, &ended), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(ended, (std::vector<int>{62, 64, 60}));
  }
}

TEST_F(PedalRoad, WithoutMarksTheOldestGivesWay) {
  std::vector<int> ended;
  play(kFill, PolyphonyLogic::SMART, nullptr);
  EXPECT_EQ(play(kNext, PolyphonyLogic::SMART, &ended), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ended, (std::vector<int>{60, 62, 64}));
}

// A key struck again under the pedal takes its own voice back and is held
// again: released, it is taken before older held keys.
TEST_F(PedalRoad, AKeyStruckAgainIsHeldUntilReleasedAgain) {
  damper.markKeyUps = true;
  play(kFill, PolyphonyLogic::SMART, nullptr);
  // D4 struck again (its voice 1), then E4's voice taken: D4 is held now.
  std::vector<int> ended;
  EXPECT_EQ(play({{10, 0x90, 62, 100}, {20, 0x90, 67, 100}}, PolyphonyLogic::SMART, &ended),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(ended, (std::vector<int>{62, 64}));
  // D4 released again: it goes before the held C4 and F4.
  ended.clear();
  EXPECT_EQ(play({{10, 0x80, 62, 0}, {20, 0x90, 69, 100}}, PolyphonyLogic::SMART, &ended),
            (std::vector<int>{1}));
  EXPECT_EQ(ended, (std::vector<int>{62}));
}

}  // namespace
