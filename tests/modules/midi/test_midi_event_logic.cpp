#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "modules/midi/midi_event_logic.h"
#include "tests/modules/midi/midi_event_test_util.h"

namespace {

// One short input list through one event piece, compared with the expected
// output list. `run` gets the input, the output and the frame count.
struct EventCase {
  std::string name;
  std::function<void(const MidiEventList&, MidiEventList&, int)> run;
  std::vector<Ev> input;
  std::vector<Ev> expected;
  int frames = 64;
};

// Pieces that keep state live as long as the case table.
PreparedInputLogic g_prepared;
AllNotesOffLogic g_notesOff(false);
AllNotesOffLogic g_soundOff(true);
DamperPedalLogic g_damper;
ChannelSelectorLogic g_selector;
RawToCleanLogic g_clean;

template <class T>
std::function<void(const MidiEventList&, MidiEventList&, int)> fresh(T& logic) {
  return [&logic](const MidiEventList& in, MidiEventList& out, int frames) {
    logic.clear();
    logic.process(in, out, frames);
  };
}

std::vector<EventCase> cases() {
  std::vector<EventCase> c;

  c.push_back({"midi_input channel 3: only channel 3, moved to channel 1, extra and value 0",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 midi_input_filter(in, out, f, 2);
               },
               {{0, 0x92, 60, 100, 5, 1.5f},
                {1, 0x90, 61, 100},
                {2, 0xB2, 7, 99, 3},
                {3, 0xF8, 0, 0, 4, 2.0f},
                {4, 0xF0, 0x91, 60, 1, 0.25f},
                {70, 0x92, 62, 100}},
               {{0, 0x90, 60, 100},
                {2, 0xB0, 7, 99},
                {3, 0xF8, 0, 0, 4, 2.0f},
                {4, 0xF0, 0x91, 60, 1, 0.25f}}});

  c.push_back({"midi_input every channel",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 midi_input_filter(in, out, f, 16);
               },
               {{0, 0x9F, 60, 100}, {1, 0xE5, 0, 64}},
               {{0, 0x90, 60, 100}, {1, 0xE0, 0, 64}}});

  c.push_back({"raw input copies everything of the sub-block",
               midi_copy_block,
               {{0, 0x95, 60, 100, 2, 0.5f}, {3, 0xFA, 0, 0}, {64, 0x90, 1, 1}},
               {{0, 0x95, 60, 100, 2, 0.5f}, {3, 0xFA, 0, 0}}});

  c.push_back({"prepared input: re-strike gives on, off (extra 1), on; stray off dropped",
               fresh(g_prepared),
               {{0, 0x90, 60, 100}, {5, 0x90, 60, 90, 0, 0.5f}, {7, 0x80, 62, 0}, {9, 0x80, 60, 10}},
               {{0, 0x90, 60, 100},
                {5, 0x80, 60, 64, 1},
                {5, 0x90, 60, 90, 0, 0.5f},
                {9, 0x80, 60, 10}}});

  c.push_back({"all notes off on channel 2 releases the held notes before the controller",
               fresh(g_notesOff),
               {{0, 0x91, 60, 100},
                {1, 0x91, 64, 100},
                {2, 0x90, 67, 100},
                {10, 0xB1, 123, 0},
                {12, 0x81, 60, 0}},
               {{0, 0x91, 60, 100},
                {1, 0x91, 64, 100},
                {2, 0x90, 67, 100},
                {10, 0x81, 60, 64},
                {10, 0x81, 64, 64},
                {10, 0xB1, 123, 0},
                {12, 0x81, 60, 0}}});

  c.push_back({"all sound off reacts to 120 with extra 2, passes 123",
               fresh(g_soundOff),
               {{0, 0x91, 60, 100}, {4, 0xB1, 123, 0}, {5, 0xB1, 120, 0}, {6, 0xF2, 1, 2}},
               {{0, 0x91, 60, 100},
                {4, 0xB1, 123, 0},
                {5, 0x81, 60, 64, 2},
                {5, 0xB1, 120, 0},
                {6, 0xF2, 1, 2}}});

  c.push_back({"damper: note-off waits for the pedal; controller 64 never passes",
               fresh(g_damper),
               {{0, 0x90, 60, 100}, {10, 0xB0, 64, 100}, {20, 0x80, 60, 0}, {30, 0xB0, 64, 0}},
               {{0, 0x90, 60, 100}, {30, 0x80, 60, 64}}});

  c.push_back({"damper: re-strike under the pedal is marked, held key survives pedal-up",
               fresh(g_damper),
               {{0, 0x90, 60, 100},
                {1, 0xB0, 64, 127},
                {2, 0x80, 60, 0},
                {3, 0x90, 60, 80},
                {4, 0x90, 62, 80},
                {5, 0x80, 62, 0},
                {6, 0xB0, 64, 0},
                {7, 0x80, 60, 0},
                {8, 0x80, 61, 0}},
               {{0, 0x90, 60, 100},
                {3, 0x80, 60, 64, 1},
                {3, 0x90, 60, 80, 1},
                {4, 0x90, 62, 80, 1},
                {6, 0x80, 62, 64},
                {7, 0x80, 60, 0}}});

  c.push_back({"channel selector 0: notes of all channels counted on channel 1",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 g_selector = ChannelSelectorLogic();
                 g_selector.process(in, out, f, 0);
               },
               {{0, 0x90, 60, 100}, {5, 0x91, 60, 90}, {10, 0x80, 60, 0}, {15, 0x81, 60, 0}},
               {{0, 0x90, 60, 100},
                {5, 0x80, 60, 64, 1},
                {5, 0x90, 60, 90, 1},
                {15, 0x80, 60, 0}}});

  c.push_back({"channel selector 3: other channels dropped, tagged messages folded",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 g_selector = ChannelSelectorLogic();
                 g_selector.process(in, out, f, 3);
               },
               {{0, 0x92, 60, 100},
                {1, 0x90, 61, 100},
                {2, 0xF0, 0x82, 60, 0, 0.1f},
                {3, 0xF0, 0x80, 61, 0, 0.2f},
                {4, 0xFC, 0, 0},
                {5, 0xE2, 0, 64}},
               {{0, 0x90, 60, 100},
                {2, 0xF0, 0x80, 60, 0, 0.1f},
                {4, 0xFC, 0, 0},
                {5, 0xE0, 0, 64}}});

  c.push_back({"raw to clean: with the damper down 123 only forgets keys; pedal-up releases",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 g_clean = RawToCleanLogic();
                 g_clean.process(in, out, f, 0);
               },
               {{0, 0x93, 60, 100},
                {1, 0x90, 64, 100},
                {2, 0xB0, 64, 100},
                {3, 0xB0, 123, 0},
                {4, 0x80, 60, 0},
                {5, 0xB0, 64, 0},
                {6, 0xF8, 0, 0}},
               {{0, 0x90, 60, 100},
                {1, 0x90, 64, 100},
                {5, 0x80, 60, 64},
                {5, 0x80, 64, 64},
                {6, 0xF8, 0, 0}}});

  c.push_back({"raw to clean: re-strike, 123 and 120 without damper, channel filter",
               [](const MidiEventList& in, MidiEventList& out, int f) {
                 g_clean = RawToCleanLogic();
                 g_clean.process(in, out, f, 2);
               },
               {{0, 0x91, 60, 100},
                {1, 0x90, 61, 100},
                {2, 0x91, 60, 90},
                {3, 0xB1, 123, 0},
                {4, 0x91, 62, 100},
                {5, 0xB1, 64, 127},
                {6, 0xB1, 120, 0},
                {7, 0x81, 62, 0},
                {8, 0xB1, 7, 100}},
               {{0, 0x90, 60, 100},
                {2, 0x80, 60, 64},
                {2, 0x90, 60, 90},
                {3, 0x80, 60, 64},
                {4, 0x90, 62, 100},
                {6, 0x80, 62, 64},
                {8, 0xB0, 7, 100}}});
  return c;
}

TEST(MidiEventLogic, Cases) {
  for (const EventCase& ec : cases()) {
    SCOPED_TRACE(ec.name);
    MidiEventList in, out;
    fill_list(in, ec.input);
    ec.run(in, out, ec.frames);
    EXPECT_EQ(list_events(out), ec.expected);
  }
}

TEST(MidiEventLogic, MergerKeepsInputOrderAtEqualFramesAndDropsExtra) {
  MidiEventList a, b, out;
  fill_list(a, {{3, 0x90, 60, 100, 1, 0.5f}, {9, 0x80, 60, 0}});
  fill_list(b, {{3, 0x90, 64, 100}, {70, 0x90, 65, 1}});
  midi_merge_block(a, out, 64);
  midi_merge_block(b, out, 64);
  EXPECT_EQ(list_events(out),
            (std::vector<Ev>{{3, 0x90, 60, 100}, {3, 0x90, 64, 100}, {9, 0x80, 60, 0}}));
}

TEST(MidiEventLogic, ChannelChangeStartsTheNextBlockWithAllNotesOff) {
  ChannelSelectorLogic sel;
  MidiEventList in, out;
  fill_list(in, {{0, 0x90, 60, 100}});
  sel.process(in, out, 64, 0);
  // The change to 0 keeps the mark pending; 5 fires it.
  sel.channelChanged();
  out.clear();
  in.clear();
  sel.process(in, out, 64, 0);
  EXPECT_TRUE(out.count == 0);
  fill_list(in, {{2, 0x94, 60, 100}, {3, 0x90, 61, 100}, {9, 0x84, 60, 0}});
  sel.process(in, out, 64, 5);
  // The note counted on the old channel is forgotten with the change, so the
  // re-struck note on the new channel is not taken for a second voice.
  EXPECT_EQ(list_events(out), (std::vector<Ev>{{0, 0xB0, 123, 0, 2},
                                               {2, 0x90, 60, 100},
                                               {9, 0x80, 60, 0}}));
  out.clear();
  in.clear();
  sel.process(in, out, 64, 5);
  EXPECT_EQ(out.count, 0u);
}

TEST(MidiEventLogic, RawToCleanChannelChangeReleasesEverything) {
  RawToCleanLogic clean;
  MidiEventList in, out;
  fill_list(in, {{0, 0x90, 60, 100}, {1, 0xB0, 64, 100}, {2, 0x80, 60, 0}, {3, 0x90, 62, 100}});
  clean.process(in, out, 64, 0);
  clean.channelChanged();
  out.clear();
  in.clear();
  clean.process(in, out, 64, 0); // still pending while "Omni" is 0
  EXPECT_EQ(out.count, 0u);
  clean.process(in, out, 64, 1);
  EXPECT_EQ(list_events(out), (std::vector<Ev>{{0, 0x80, 60, 64}, {0, 0x80, 62, 64}}));
  EXPECT_FALSE(clean.damper);
}

TEST(MidiEventLogic, DataBytesAboveSevenBitsStayInsideTheNoteTables) {
  MidiEventList in, out, scratch;
  fill_list(in, {{0, 0x9F, 0xFF, 100}, {1, 0x9F, 0xFF, 100}, {2, 0xBF, 123, 0}, {3, 0x8F, 0xFF, 0}});
  PreparedInputLogic prepared;
  prepared.process(in, out, 64);
  // The made note-off of the re-strike names note 127.
  EXPECT_EQ(list_events(out)[1], (Ev{1, 0x8F, 127, 64, 1}));
  AllNotesOffLogic notesOff;
  notesOff.process(in, scratch, 64);
  DamperPedalLogic damper;
  damper.process(in, scratch, 64);
  ChannelSelectorLogic selector;
  selector.process(in, scratch, 64, 0);
  RawToCleanLogic clean;
  clean.process(in, scratch, 64, 0);
  EXPECT_GT(scratch.count, 0u);
}

} // namespace
