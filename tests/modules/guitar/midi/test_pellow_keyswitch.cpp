/*
 * Feeds hand-written MIDI events to the keyswitch module and its two free helper functions and
 * compares the results event for event. One helper tracks which keyswitches are down, the other
 * reorders events that share a frame. The module tests go through a harness, reading notes and
 * controllers from output 1 and control codes from output 2. The last test replays one long stream
 * cut into different block sizes and expects identical output, which covers state carried from
 * block to block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

// Codes on the control channel, as output 2 carries them.
Ev code(uint32_t frame, int number, int value) { return {frame, 0xB6, number, value}; }

// The calls share one state array, so their order matters: each result depends on the keys left
// down by the calls before it. The return value is the key that changed, -1 for no change, or a
// separate constant when several keys go up at once.
TEST(KeyswitchNoteState, FollowsTheKeyswitchChannel) {
  uint8_t state[KEYSWITCH_COUNT] = {};
  auto ev = [](int status, int d1, int d2) { return MidiEvent{0, uint8_t(status), uint8_t(d1), uint8_t(d2), 0, 0.0f}; };
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 4, 100)), 4);
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 4, 100)), -1); // same velocity again
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 4, 90)), 4);   // another velocity
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 9, 1)), 9);
  EXPECT_EQ(keyswitch_note_state(state, ev(0x90, 5, 100)), -1); // channel 1 is not seen
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 23, 100)), -1);
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 200, 100)), -1); // never indexes past the state
  EXPECT_EQ(keyswitch_note_state(state, ev(0xB7, 7, 0)), -1);
  // Keys 4 and 9 are still down here, so no single key number could describe the change.
  EXPECT_EQ(keyswitch_note_state(state, ev(0xB7, 123, 0)), KEYSWITCH_SEVERAL_UP);
  for (uint8_t v : state)
    EXPECT_EQ(v, 0);
  EXPECT_EQ(keyswitch_note_state(state, ev(0xB7, 123, 0)), -1); // none down
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 3, 64)), 3);
  EXPECT_EQ(keyswitch_note_state(state, ev(0xB7, 120, 0)), 3); // exactly one went up
  // Same key and velocity as two calls earlier, yet reported again, because the controller in
  // between cleared its entry.
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 3, 64)), 3);
  EXPECT_EQ(keyswitch_note_state(state, ev(0x87, 3, 64)), 3); // note-off
  EXPECT_EQ(keyswitch_note_state(state, ev(0x97, 3, 0)), -1);  // note-on 0 is a note-off too
}

// In frame 20, keys 5 and 3 move ahead of note 60 and the pitch bend behind it, but not ahead of
// the controller that came before that note. Their own order stays, and no event leaves its frame.
TEST(KeyswitchSort, KeyswitchNotesGoFirstWithinTheirFrame) {
  MidiEventList list;
  fill_list(list, {{10, 0x97, 2, 100}, {20, 0xB0, 7, 1}, {20, 0x90, 60, 100}, {20, 0xE0, 0, 64},
                   {20, 0x90, 5, 100}, {20, 0x82, 3, 64}, {20, 0x90, 62, 100}, {30, 0x90, 1, 9}});
  keyswitch_sort_events(list);
  EXPECT_EQ(list_events(list),
            (std::vector<Ev>{{10, 0x97, 2, 100}, {20, 0xB0, 7, 1}, {20, 0x90, 5, 100}, {20, 0x82, 3, 64},
                             {20, 0x90, 60, 100}, {20, 0xE0, 0, 64}, {20, 0x90, 62, 100}, {30, 0x90, 1, 9}}));
}

class Keyswitch : public ::testing::Test {
protected:
  Keyswitch() : h(create_pellow_keyswitch("44100 1024 keys"), 256) {}
  GuitarHarness h;
};

// Derived channels lie seven above the source: 0x90 becomes 0x97 for key 5, and an all-notes-off
// on 0xB0 is repeated on 0xB7, one on 0xB8 on 0xBF. From 0xB9 the sum would be 0xC0, no longer a
// controller, so no copy is sent. The octave adds 12 only where the result fits in 127: 115
// becomes 127, while 116 stays.
TEST_F(Keyswitch, SortsTheKeyboardIntoTheChannelScheme) {
  // In the strum rows a second key first sends code 54 for the one it replaces, so the late
  // release of the first key is silent. Hold keys overlap instead: code 55 goes to 1 with the
  // first key down and to 0 only when the last is up. The event at frame 300 in the final row lies
  // beyond the 256-frame block and must not appear yet.
  struct Case {
    const char* what;
    int on, octave;
    std::vector<Ev> in, out1, out2;
  } cases[] = {
      {"off: wheels still move", 0, 0,
       {{0, 0xE0, 0, 64}, {1, 0x90, 75, 100}, {2, 0xB0, 1, 30}, {3, 0xD0, 50, 0}},
       {{0, 0xE6, 0, 64}, {1, 0x90, 75, 100}, {2, 0xB6, 1, 30}, {3, 0xD6, 50, 0}},
       {}},
      {"zones, Std", 1, 0,
       {{0, 0x90, 30, 100}, {1, 0x90, 27, 100}, {2, 0x90, 45, 90}, {3, 0x90, 5, 80}, {4, 0x80, 5, 64},
        {5, 0x91, 116, 70}, {6, 0xA0, 50, 33}, {7, 0x90, 95, 70}},
       {{2, 0x90, 45, 90}, {3, 0x97, 5, 80}, {4, 0x87, 5, 64}, {5, 0x91, 116, 70}, {6, 0xA0, 50, 33}},
       {}},
      {"zones, 8va", 1, 1,
       {{0, 0x90, 30, 100}, {1, 0x90, 27, 100}, {2, 0x91, 116, 70}, {3, 0x92, 115, 70}},
       {{0, 0x90, 42, 100}, {2, 0x91, 116, 70}, {3, 0x92, 127, 70}},
       {}},
      {"strum keys", 1, 0,
       {{0, 0x90, 72, 100}, {1, 0x90, 73, 90}, {2, 0x90, 73, 0}, {3, 0x80, 72, 64}},
       {},
       {code(0, 16, 100), code(1, 54, 0), code(1, 18, 90), code(2, 54, 0)}},
      {"hold keys", 1, 0,
       {{0, 0x90, 76, 100}, {1, 0x90, 77, 90}, {2, 0x80, 76, 64}, {3, 0x80, 77, 64}},
       {},
       {code(0, 55, 1), code(0, 22, 100), code(1, 23, 90), code(3, 55, 0)}},
      {"strum then other action key", 1, 0,
       {{0, 0x90, 78, 100}, {1, 0x90, 79, 90}, {2, 0x80, 78, 64}, {3, 0x90, 90, 5}},
       {},
       {code(0, 20, 100), code(1, 54, 0), code(1, 25, 90)}},
      {"all notes off with 71 down", 1, 0,
       {{0, 0x90, 71, 100}, {1, 0xB0, 123, 0}},
       {{1, 0xB0, 123, 0}, {1, 0xB7, 123, 0}},
       {code(0, 56, 1), code(1, 56, 0)}},
      {"all notes off of channel 10 stays a controller", 1, 0,
       {{0, 0xB9, 123, 0}, {1, 0xB8, 120, 0}},
       {{0, 0xB9, 123, 0}, {1, 0xB8, 120, 0}, {1, 0xBF, 120, 0}},
       {}},
      {"frame 20 sorted", 1, 0,
       {{10, 0x90, 3, 100}, {20, 0x90, 60, 100}, {20, 0x90, 5, 100}, {300, 0x90, 61, 100}},
       {{10, 0x97, 3, 100}, {20, 0x97, 5, 100}, {20, 0x90, 60, 100}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new module for each row, so keys left down in one row cannot affect the next.
    GuitarHarness k(create_pellow_keyswitch("44100 1024 keys"), 256);
    k.set(PellowKeyswitchModule::ID_ON_OFF, static_cast<float>(c.on));
    k.set(PellowKeyswitchModule::ID_IS_8VA, static_cast<float>(c.octave));
    k.run({}, 256); // the octave change's all-notes-off
    k.run(c.in, 256);
    EXPECT_EQ(k.out(1), c.out1);
    EXPECT_EQ(k.out(2), c.out2);
  }
}

TEST_F(Keyswitch, PedalAsAlternateStrum) {
  h.set(PellowKeyswitchModule::ID_HOLD_PEDAL, PellowKeyswitchModule::ALT_STRUM);
  h.run({{5, 0xB0, 64, 127}}, 256);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{}));
  EXPECT_EQ(h.out(2), (std::vector<Ev>{code(5, 56, 1)}));
  h.ports.outEvents(1).clear();
  // No block runs before the next check, so the parameter change itself must write the event, at
  // frame 0. It carries 127, the pedal value that was kept off output 1 until now.
  h.set(PellowKeyswitchModule::ID_HOLD_PEDAL, PellowKeyswitchModule::HOLD_CHORD);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{0, 0xB0, 64, 127}}));
  h.ports.outEvents(2).clear();
  h.run({{1, 0xB0, 64, 0}, {2, 0xB0, 64, 100}}, 256); // the pedal passes again
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{1, 0xB0, 64, 0}, {2, 0xB0, 64, 100}}));
  // Back to "Alt Strum" with the pedal down: the held chord is let go first.
  h.ports.outEvents(1).clear();
  h.ports.outEvents(2).clear();
  h.set(PellowKeyswitchModule::ID_HOLD_PEDAL, PellowKeyswitchModule::ALT_STRUM);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{0, 0xB0, 64, 0}}));
  // The switch stayed on under "Hold Chord" and still matches the pedal.
  EXPECT_EQ(h.out(2), (std::vector<Ev>{}));
}

// Unlike the pedal mode, the octave change shows up in the next block, at frame 0 and so ahead of
// the note at frame 3. Note 30 then leaves as 30 + 12 = 42.
TEST_F(Keyswitch, OctaveChangeStartsWithAllNotesOff) {
  h.run({{0, 0x90, 72, 100}}, 256);
  h.set(PellowKeyswitchModule::ID_IS_8VA, 1);
  h.run({{3, 0x90, 30, 100}}, 256);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{0, 0xB0, 123, 0}, {3, 0x90, 42, 100}}));
  h.run({{0, 0x90, 31, 100}}, 256);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{0, 0x90, 43, 100}})); // once only
}

// Note numbers above 127 vanish on channel 1 but pass unchanged on channel 2, as do the system
// messages.
TEST_F(Keyswitch, StrayBytesNeverReachOutsideTheTables) {
  h.run({{0, 0x90, 200, 100}, {1, 0x80, 255, 0}, {2, 0x91, 250, 3}, {3, 0xF8, 0, 0}, {4, 0xF0, 0x87, 5},
         {5, 0xB0, 123, 0}, {6, 0x90, 130, 1}},
        256);
  EXPECT_EQ(h.out(2), (std::vector<Ev>{}));
  EXPECT_EQ(h.out(1), (std::vector<Ev>{{2, 0x91, 250, 3}, {3, 0xF8, 0, 0}, {4, 0xF0, 0x87, 5},
                                       {5, 0xB0, 123, 0}, {5, 0xB7, 123, 0}}));
}

// The graph keeps an event stamped beyond its block in the upstream list and
// moves it earlier block by block: any split of one stream gives the same
// events at the same absolute frames.
std::vector<Ev> run_split(const std::vector<Ev>& stream, const std::vector<int>& blocks) {
  GuitarHarness k(create_pellow_keyswitch("44100 1024 keys"), 1024);
  k.set(PellowKeyswitchModule::ID_HOLD_PEDAL, PellowKeyswitchModule::ALT_STRUM);
  fill_list(k.ports.inEvents(1), stream);
  std::vector<Ev> got;
  uint32_t offset = 0;
  size_t b = 0;
  // The block sizes are used in rotation. The test's last event is at 3996 + 13 = 4009, so 4096
  // frames cover the stream even if the final block overshoots.
  while (offset < 4096) {
    const int n = blocks[b++ % blocks.size()];
    k.m->process(k.m, n);
    for (int port = 1; port <= 2; ++port) {
      MidiEventList& out = k.ports.outEvents(port);
      // Events at or past the block end stay in the list and are collected in the block they fall
      // into, otherwise they would be counted twice.
      for (uint32_t i = 0; i < out.count; ++i)
        if (out.storage[i].frame < static_cast<uint32_t>(n)) {
          Ev e{out.storage[i].frame + offset, out.storage[i].status, out.storage[i].data1, out.storage[i].data2};
          e.extra = port;
          got.push_back(e);
        }
      out.consumeFrames(n);
    }
    // The input moves on only after the block has been processed, and by the same n as the outputs
    // and the offset, which keeps absolute frames aligned.
    k.ports.inEvents(1).consumeFrames(n);
    offset += static_cast<uint32_t>(n);
  }
  // By frame, then port; each port's own order stays.
  std::stable_sort(got.begin(), got.end(),
                   [](const Ev& a, const Ev& b) { return a.frame != b.frame ? a.frame < b.frame : a.extra < b.extra; });
  return got;
}

TEST(KeyswitchBlocks, AnySplitGivesTheSameEvents) {
  std::vector<Ev> stream;
  for (uint32_t t = 0; t < 4000; t += 37) {
    // Gives ten keys from 20 to 83 in steps of 7, reaching several zones: t = 37 gives 259 % 70 =
    // 49, so key 69. The velocity is at least 1, so no note-on turns into a note-off.
    const int key = 20 + static_cast<int>((t * 7) % 70);
    stream.push_back({t, 0x90, key, 1 + static_cast<int>(t % 120)});
    stream.push_back({t + 13, 0x80, key, 64});
    if (t % 5 == 0)
      stream.push_back({t + 3, 0xB0, 64, t % 2 ? 0 : 127});
    if (t % 11 == 0)
      stream.push_back({t + 5, 0xE0, 0, static_cast<int>(t % 128)});
  }
  // Appended last although its frame is in the middle; the note-offs at t + 13 are likewise pushed
  // before the pedal at t + 3.
  stream.push_back({2000, 0xB0, 123, 0});
  const std::vector<Ev> whole = run_split(stream, {1024});
  // Without this, two empty results would compare equal and the test would prove nothing.
  EXPECT_GT(whole.size(), 100u);
  for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{64}, {32}, {1}, {100, 7, 333, 1, 64}}) {
    SCOPED_TRACE(blocks.size());
    EXPECT_EQ(run_split(stream, blocks), whole);
  }
}

} // namespace
