/*
 * Feeds short event lists to three keyswitch modules and compares whole output lists, so a
 * missing, extra or misplaced event fails a test. A harness carries its module's state from one
 * run to the next, which is why the table tests build a new one for each case, while the pedal,
 * gate and detector tests keep one harness and depend on what earlier calls left behind. Settings
 * and the detector link are made before the run that should feel them. The outputs read after a
 * run hold that run's events alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

// Status 0xB6 is a control change on channel 7, the channel on which the module sends its codes;
// `number` is the code and `value` its argument.
Ev cc7(uint32_t frame, int number, int value) { return {frame, 0xB6, number, value}; }

TEST(Keyswitch2, RoutesKeysWheelsAndActions) {
  struct Case {
    const char* what;
    std::vector<Ev> in, out;
  } cases[] = {
      {"low controllers of channel 1 go to the control channel",
       {{0, 0xB0, 7, 90}, {1, 0xB0, 16, 5}, {2, 0xE0, 0, 64}, {3, 0xD0, 40, 0}},
       {{0, 0xB6, 7, 90}, {1, 0xB0, 16, 5}, {2, 0xE6, 0, 64}, {3, 0xD6, 40, 0}}},
      {"note 30 is code 20", {{0, 0x90, 30, 77}}, {cc7(0, 20, 77)}},
      {"keys 74 then 75, 75 up",
       {{0, 0x90, 74, 60}, {5, 0x90, 75, 70}, {9, 0x80, 75, 64}},
       {cc7(0, 17, 60), cc7(5, 55, 1), cc7(5, 54, 0), cc7(5, 23, 70), cc7(9, 55, 0)}},
      {"group keys", {{0, 0x90, 37, 50}, {1, 0x90, 82, 60}, {2, 0x80, 37, 0}, {3, 0x80, 82, 0}},
       {cc7(0, 57, 1), cc7(0, 29, 50), cc7(1, 29, 60), cc7(3, 57, 0)}},
      {"keyswitch and played notes", {{0, 0x90, 20, 90}, {1, 0x90, 23, 90}, {2, 0x90, 60, 90}, {3, 0x91, 30, 9}},
       {{0, 0x97, 20, 90}, {2, 0x90, 60, 90}}},
      {"actions after the other events of their frame", {{4, 0x90, 72, 80}, {4, 0x90, 60, 90}},
       {{4, 0x90, 60, 90}, cc7(4, 16, 80)}},
      {"all-notes-off copied only while it stays a controller",
       {{0, 0xB0, 123, 0}, {1, 0xB9, 123, 0}, {2, 0xBF, 120, 0}},
       {{0, 0xB0, 123, 0}, {0, 0xB7, 123, 0}, {1, 0xB9, 123, 0}, {2, 0xBF, 120, 0}}},
      {"data bytes above 127", {{0, 0x90, 200, 90}, {1, 0x80, 255, 0}, {2, 0xB0, 64, 200}},
       {{2, 0xB0, 64, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new module for each case keeps held keys, such as the unreleased 74 or 20, from changing
    // the result of the next one.
    GuitarHarness h(createModule<Pellow2KeyswitchModule>("44100 1024 ks2"), 64);
    h.run(c.in, 64);
    EXPECT_EQ(h.out(1), c.out);
    EXPECT_TRUE(h.out(2).empty());
  }
}

TEST(Keyswitch2, KeyboardDetectorTurnsActionKeysIntoNotes) {
  t_module* det = create_pellow_2_chord_detector("44100 1024 det");
  RecordGuard detGuard(det);
  t_module* other = create_pellow_chord_detector("44100 1024 det1");
  RecordGuard otherGuard(other);
  GuitarHarness h(createModule<Pellow2KeyswitchModule>("44100 1024 ks2"), 64);
  EXPECT_EQ(h.m->control(h.m, CTRL_POINTER, static_cast<void*>(nullptr)), 0);
  EXPECT_EQ(h.m->control(h.m, CTRL_POINTER, static_cast<void*>(other)), 0);
  EXPECT_EQ(h.m->control(h.m, CTRL_POINTER, static_cast<void*>(det)), 1);
  // The detector starts in "Keyboard": key 30 falls to the played notes
  // (dropped below 40), key 74 is a note.
  h.run({{0, 0x90, 30, 77}, {1, 0x90, 74, 60}}, 64);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{1, 0x90, 74, 60}}));
  // The mode is changed on the detector itself and the keyswitch module is told nothing, so the
  // next run passes only if the module asks its linked detector for the mode. Key 30, dropped a
  // moment ago, then becomes code 20.
  auto& d = *static_cast<Pellow2ChordDetectorModule*>(standard_module_of(det));
  d.playingMode.setPosition(PellowChordDetectorBase::GUITARIST);
  h.run({{0, 0x90, 30, 77}}, 64);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{cc7(0, 20, 77)}));
}

TEST(Keyswitch2, PedalBehaviour) {
  GuitarHarness h(createModule<Pellow2KeyswitchModule>("44100 1024 ks2"), 64);
  h.set(Pellow2KeyswitchModule::ID_HOLD_PEDAL, Pellow2KeyswitchModule::ALT_STRUM);
  h.run({{3, 0xB0, 64, 127}}, 64);
  EXPECT_TRUE(h.out(1).empty());
  // The pedal went down under ALT_STRUM and sent nothing. Changing the setting while it is still
  // down must send the pending controller 64 at once, at frame 0, so the output is read without
  // another run.
  h.set(Pellow2KeyswitchModule::ID_HOLD_PEDAL, Pellow2KeyswitchModule::HOLD_CHORD);
  EXPECT_EQ(list_events(h.ports.outEvents(1)), (std::vector<Ev>{{0, 0xB0, 64, 127}}));
}

// Output 3 carries the loop commands as MIDI system messages: 0xFA starts, 0xFC stops and 0xF3
// selects. In mode 2, key 74 at frame 5 with chord keys down gives 0xF3 with 1 and then 0xFA; the
// selection has to come before the start.
TEST(ModeKeyswitch, RoutesByPlayingModeAndRunsLoops) {
  struct Case {
    const char* what;
    int mode;
    std::vector<Ev> in, out1, out2, out3;
  } cases[] = {
      {"keyboard side", 0, {{0, 0x90, 60, 90}, {1, 0x90, 30, 90}}, {}, {{0, 0x90, 60, 90}, {1, 0x90, 30, 90}}, {}},
      {"guitarist raises the low action keys", 1, {{0, 0x90, 30, 90}, {1, 0x90, 60, 90}},
       {{0, 0x90, 78, 90}, {1, 0x90, 60, 90}}, {}, {}},
      {"chord keys, then a loop key", 2, {{0, 0x90, 48, 90}, {1, 0x90, 52, 90}, {5, 0x90, 74, 90}},
       {{0, 0x90, 48, 90}, {1, 0x90, 52, 90}}, {}, {{0, 0xFA, 0, 0}, {5, 0xF3, 1, 0}, {5, 0xFA, 0, 0}}},
      {"loop key without a chord only selects", 2, {{0, 0x90, 26, 90}, {1, 0x80, 26, 0}}, {}, {}, {{0, 0xF3, 1, 0}}},
      {"stop keys", 2, {{0, 0x90, 48, 90}, {2, 0x90, 84, 90}, {3, 0x90, 82, 90}, {4, 0x90, 73, 90}},
       {{0, 0x90, 48, 90}, {3, 0x90, 82, 90}}, {}, {{0, 0xFA, 0, 0}, {2, 0xFC, 0, 0}, {3, 0xFC, 0, 0}}},
      // The release stops the loop at 6, the new key starts it at 6: they cancel.
      {"start and stop at one frame cancel", 2, {{0, 0x90, 48, 90}, {6, 0x80, 48, 0}, {6, 0x90, 50, 90}},
       {{0, 0x90, 48, 90}, {6, 0x80, 48, 0}, {6, 0x90, 50, 90}}, {}, {{0, 0xFA, 0, 0}}},
      {"the pedal keeps the loop until it rises", 2,
       {{0, 0xB0, 64, 127}, {1, 0x90, 48, 90}, {2, 0x80, 48, 0}, {3, 0xB0, 64, 0}},
       {{0, 0xB0, 64, 127}, {1, 0x90, 48, 90}, {2, 0x80, 48, 0}, {3, 0xB0, 64, 0}}, {},
       {{1, 0xFA, 0, 0}, {3, 0xFC, 0, 0}}},
      {"data bytes above 127", 2, {{0, 0x90, 200, 90}, {1, 0x80, 255, 0}}, {{0, 0x90, 200, 90}, {1, 0x80, 255, 0}},
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuitarHarness h(createModule<PellowModeKeyswitchModule>("44100 1024 mode"), 64);
    h.set(PellowModeKeyswitchModule::ID_PLAYING_MODE, static_cast<float>(c.mode));
    h.run({}, 64); // the change of mode stops the loop
    // The 0xFC caused by the mode change belongs to the empty run above, so the expected lists
    // leave it out.
    h.run(c.in, 64);
    EXPECT_EQ(h.out(1), c.out1);
    EXPECT_EQ(h.out(2), c.out2);
    EXPECT_EQ(h.out(3), c.out3);
  }
}

TEST(ModeKeyswitch, ModeChangeAndGateStopTheLoop) {
  GuitarHarness h(createModule<PellowModeKeyswitchModule>("44100 1024 mode"), 64);
  h.set(PellowModeKeyswitchModule::ID_PLAYING_MODE, 2);
  h.run({}, 64);
  EXPECT_EQ(h.out(3), (std::vector<Ev>{{0, 0xFC, 0, 0}}));
  h.run({{0, 0x90, 48, 90}}, 64);
  ASSERT_TRUE(h.m != nullptr);
  // Input 2 is the gate. It rises at frame 20, and both the pedal release on output 1 and the stop
  // on output 3 must carry that frame, not the start of the block.
  std::vector<float>& gate = h.ports.in(2);
  for (int i = 0; i < 64; ++i)
    gate[i] = i >= 20 ? 1.0f : 0.0f;
  h.run({}, 64);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{20, 0xB0, 64, 0}}));
  EXPECT_EQ(h.out(3), (std::vector<Ev>{{20, 0xFC, 0, 0}}));
  // The gate ended the last block high, so a high first sample here is no rise; the module has to
  // remember the level across blocks.
  std::fill(gate.begin(), gate.end(), 1.0f);
  h.run({}, 64); // still high: no new rise
  EXPECT_TRUE(h.out(1).empty());
}

TEST(SortKeyswitch, ActionNotesGoBehindPlayedNotes) {
  GuitarHarness h(createModule<PellowSortKeyswitchModule>("44100 1024 sort"), 64);
  // At frame 0 note 74 arrives first but must leave last, while controller 7 and note 60 keep
  // their own order.
  h.run({{0, 0x90, 74, 90}, {0, 0xB0, 7, 1}, {0, 0x90, 60, 90}, {3, 0x97, 2, 90}, {3, 0x90, 200, 90}, {70, 0x90, 60, 1}},
        64);
  // The event beyond the block is taken in the block where it falls.
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{0, 0xB0, 7, 1}, {0, 0x90, 60, 90}, {0, 0x90, 74, 90}, {3, 0x97, 2, 90},
                                       {3, 0x90, 200, 90}}));
}

} // namespace
