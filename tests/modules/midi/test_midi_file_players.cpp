// The MIDI file players' behaviour on small hand-built files: play by
// parameter, gate and MIDI start/stop, looping, song select, intensity, the
// transport's tempo, loading messages, saved state, block splits, threads
// and allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "modular/state_text.h"
#include "modules/midi/transport.h"
#include "tests/modules/midi/midi_player_rig.h"
#include "tests/modules/midi/test_midi_file_bytes.h"
#include "tests/support/counting_new.h"

namespace {

using namespace midi_player_test;
using midi_test::Bytes;

struct At {
  uint32_t tick;
  Bytes message;
};

// A format-0 file: meter and tempo at tick 0, the messages, the end of the
// track at endTick.
Bytes playerFile(uint16_t division, uint8_t numerator, uint8_t denominatorPower, double bpm,
                 const std::vector<At>& events, uint32_t endTick) {
  const uint32_t usPerQuarter = static_cast<uint32_t>(std::lround(60000000.0 / bpm));
  Bytes body = midi_test::cat({{0x00, 0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8},
                               {0x00, 0xFF, 0x51, 0x03, uint8_t(usPerQuarter >> 16),
                                uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)}});
  uint32_t tick = 0;
  for (const At& e : events) {
    const Bytes d = midi_test::vlq(e.tick - tick);
    body.insert(body.end(), d.begin(), d.end());
    body.insert(body.end(), e.message.begin(), e.message.end());
    tick = e.tick;
  }
  const Bytes end = midi_test::eot(endTick - tick);
  body.insert(body.end(), end.begin(), end.end());
  return midi_test::smf(0, division, {body});
}

Bytes noteOn(int note, int velocity = 100) {
  return {0x90, uint8_t(note), uint8_t(velocity)};
}

Bytes slotMessage(int slot, const Bytes& file) {
  Bytes m(file.size() + 1);
  m[0] = uint8_t(slot);
  std::copy(file.begin(), file.end(), m.begin() + 1);
  return m;
}

std::vector<Ev> notesOnly(const std::vector<Ev>& events) {
  std::vector<Ev> v;
  for (const Ev& e : events)
    if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80 || (e.status == 0xB0 && e.data1 == 123))
      v.push_back(e);
  return v;
}

// ---------------------------------------------------------------------------
// midi_file_player_2

// Division 96, edges every 4 frames (960 frames a quarter note): after a
// start the m-th edge (from 0) stands at tick 1 + floor(0.4 m).
TEST(MidiFilePlayer2, GateStartsAtThePositionAndItsFallRewindsWithNotesOffNextBlock) {
  PlayerRig<MidiFilePlayer2Module> p;
  ASSERT_TRUE(p.load(playerFile(96, 4, 2, 120,
                                {{0, noteOn(60)}, {96, noteOn(62)}, {192, noteOn(64)}, {288, noteOn(65)}},
                                1536)));
  const std::vector<float> clock = steadyClock(4, 8000);
  std::vector<float> gate(8000, 0.0f);
  for (int f = 100; f < 1500; ++f)
    gate[f] = 1.0f;
  for (int f = 2000; f < 8000; ++f)
    gate[f] = 1.0f;
  p.runTo(2100, 256, clock, gate);
  EXPECT_EQ(static_cast<int>(p.object().play.getValue()), 1);
  p.runTo(2500, 256, clock, gate);
  EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{0, 0xB0, 123, 0},  // the load
                                                  {100, 0x90, 60, 100},
                                                  {100 + 238 * 4, 0x90, 62, 100},
                                                  {1536, 0xB0, 123, 0},  // the fall at 1500
                                                  {2000, 0x90, 60, 100}}));

  // A stop by parameter, then play by parameter and a gate rise mid-file:
  // playing goes on from where it is.
  PlayerRig<MidiFilePlayer2Module> q;
  ASSERT_TRUE(q.load(playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {96, noteOn(62)}, {192, noteOn(64)}}, 1536)));
  std::vector<float> lateGate(4000, 0.0f);
  for (int f = 1204; f < 4000; ++f)
    lateGate[f] = 1.0f;
  set_int(q.m, MIDI_PLAYER_PLAY, 1);
  q.runTo(4000, 256, clock, lateGate);
  // Edge 300 leaves tick 121 and sub-tick 0; the rise at edge 301 (frame
  // 1204) sets the sub-tick so that this edge adds a whole tick (122), one
  // more than without it: tick 192 then comes 175 edges later, 2 edges
  // earlier than by parameter alone.
  EXPECT_EQ(notesOnly(q.events), (std::vector<Ev>{{0, 0xB0, 123, 0},
                                                  {0, 0x90, 60, 100},
                                                  {238 * 4, 0x90, 62, 100},
                                                  {1204 + 175 * 4, 0x90, 64, 100}}));
}

TEST(MidiFilePlayer2, WrapsAtTheEndWithAControllerResetWithoutTheSustainPedal) {
  PlayerRig<MidiFilePlayer2Module> p;
  ASSERT_TRUE(p.load(playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {1500, noteOn(72)}}, 1536)));
  EXPECT_EQ(p.object().length, 1536u);
  set_int(p.m, MIDI_PLAYER_PLAY, 1);
  // Edges every 2 frames: edge m stands at tick 1 + floor(0.4 m); tick 1537
  // passes the end at edge 3840 (frame 7680).
  p.runTo(7800, 1024, steadyClock(2, 7800));
  std::vector<Ev> at7680;
  for (const Ev& e : p.events)
    if (e.frame == 7680)
      at7680.push_back(e);
  ASSERT_EQ(at7680.size(), 2u + 124u + 128u + 1u);
  EXPECT_EQ(at7680.front(), (Ev{7680, 0xE0, 0, 64}));
  EXPECT_EQ(at7680[1], (Ev{7680, 0xD0, 0, 0}));
  for (const Ev& e : at7680) {
    if (e.status == 0xB0) {
      EXPECT_TRUE(e.data1 != 64 && e.data1 != 120 && e.data1 != 123 && e.data2 == 0) << e;
    }
  }
  EXPECT_EQ(at7680.back(), (Ev{7680, 0x90, 60, 100}));
  EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{0, 0xB0, 123, 0},
                                                  {0, 0x90, 60, 100},
                                                  {3748 * 2, 0x90, 72, 100},
                                                  {7680, 0x90, 60, 100}}));
}

TEST(MidiFilePlayer2, InfoTextTempoMeterAndBarAndBeatPosts) {
  PlayerRig<MidiFilePlayer2Module> p;
  TextKeepingWriter gui;
  p.m->gui_writer = &gui;
  ASSERT_TRUE(p.load(playerFile(96, 3, 2, 100, {{0, noteOn(60)}}, 96 * 12)));
  EXPECT_EQ(p.object().infoText.text, "3/4, (100 BPM)");
  set_int(p.m, MIDI_PLAYER_PLAY, 1);
  // Edge m at tick 1 + floor(0.4 m); 1100 edges reach tick 440 (beat 5).
  p.runTo(2200, 512, steadyClock(2, 2200));
  EXPECT_EQ(gui.texts(MIDI_PLAYER_INFO_TEXT), std::vector<std::string>{"3/4, (100 BPM)"});
  EXPECT_EQ(gui.floats(MIDI_PLAYER_TEMPO_DISPLAY), std::vector<float>{100.0f});
  EXPECT_EQ(gui.floats(MIDI_PLAYER_NUMERATOR_DISPLAY), std::vector<float>{3.0f});
  EXPECT_EQ(gui.floats(MIDI_PLAYER_DENOMINATOR_DISPLAY), std::vector<float>{4.0f});
  EXPECT_EQ(gui.floats(MIDI_PLAYER_BEAT_DISPLAY), (std::vector<float>{1, 2, 3, 1, 2}));
  EXPECT_EQ(gui.floats(MIDI_PLAYER_BAR_DISPLAY), (std::vector<float>{1, 2}));
  EXPECT_EQ(gui.texts(MIDI_PLAYER_BEAT_TEXT), (std::vector<std::string>{"2", "3", "1", "2"}));
  EXPECT_EQ(gui.texts(MIDI_PLAYER_BAR_TEXT), std::vector<std::string>{"2"});
  p.m->gui_writer = nullptr;
}

TEST(MidiFilePlayer2, UnreadableFilesDoNotPlayAndOtherKindsAreRefused) {
  const Bytes noDivision = playerFile(0, 4, 2, 120, {{0, noteOn(60)}}, 384);
  const std::vector<Bytes> bad = {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, noDivision, Bytes()};
  for (const Bytes& b : bad) {
    PlayerRig<MidiFilePlayer2Module> p;
    ASSERT_TRUE(p.load(playerFile(96, 4, 2, 120, {{0, noteOn(60)}}, 384)));
    EXPECT_FALSE(p.load(b));
    EXPECT_EQ(p.object().length, 0u);
    EXPECT_TRUE(p.object().file.tracks.empty());
    set_int(p.m, MIDI_PLAYER_PLAY, 1);
    p.runTo(512, 512, steadyClock(2, 512));
    EXPECT_EQ(static_cast<int>(p.object().play.getValue()), 0);
    EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{0, 0xB0, 123, 0}}));
  }
  PlayerRig<MidiFilePlayer2Module> p;
  int dummy = 0;
  EXPECT_EQ(p.m->control(p.m, CTRL_POINTER, &dummy), 0);
  EXPECT_EQ(p.m->control(p.m, CTRL_HOST_SYNC, &dummy), 0);
}

// A load holding the lock: the audio thread's blocks are skipped, a stop by
// message waits for the first block that gets the lock, and the new file
// starts from 0 with its controller reset (sustain included) and notes off.
TEST(MidiFilePlayer2, BlocksDuringALoadAreSkippedAndTheNewFilePlaysFromTheStart) {
  PlayerRig<MidiFilePlayer2Module> p;
  ASSERT_TRUE(p.load(playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {10, noteOn(61)}}, 384)));
  set_int(p.m, MIDI_PLAYER_PLAY, 1);
  const std::vector<float> clock = steadyClock(2, 20000);
  p.runTo(512, 512, clock);
  const unsigned before = p.object().position;
  ASSERT_GT(before, 0u);

  std::atomic<int> stage{0};
  std::thread loader([&] {
    MidiFilePlayer2Module& o = p.object();
    critical_section_enter(o.lock);
    o.loadSequence(nullptr, 0); // not reached by the audio thread while held
    const Bytes next = playerFile(96, 4, 2, 120, {{0, noteOn(70)}, {20, noteOn(71)}}, 384);
    o.loadSequence(next.data(), static_cast<int>(next.size()));
    stage = 1;
    while (stage.load() != 2)
      std::this_thread::yield();
    critical_section_leave(o.lock);
    stage = 3;
  });
  while (stage.load() != 1)
    std::this_thread::yield();
  p.events.clear();
  set_int(p.m, MIDI_PLAYER_PLAY, 0);
  p.runTo(2048, 512, clock);
  EXPECT_TRUE(p.events.empty());
  stage = 2;
  while (stage.load() != 3)
    std::this_thread::yield();
  loader.join();
  // Reset with the sustain pedal and all notes off; stopped by the message.
  p.runTo(2560, 512, clock);
  ASSERT_EQ(p.events.size(), 256u);
  EXPECT_EQ(p.events[0], (Ev{2048, 0xE0, 0, 64}));
  bool sustain = false;
  for (const Ev& e : p.events)
    sustain = sustain || (e.status == 0xB0 && e.data1 == 64);
  EXPECT_TRUE(sustain);
  EXPECT_EQ(p.events.back(), (Ev{2048, 0xB0, 123, 0}));
  EXPECT_EQ(p.object().position, 0u);
  // Started again: the new file from tick 0 (edge n at tick 1 + floor(0.4 n)).
  p.events.clear();
  set_int(p.m, MIDI_PLAYER_PLAY, 1);
  p.runTo(3072, 512, clock);
  EXPECT_EQ(p.events, (std::vector<Ev>{{2560, 0x90, 70, 100}, {2560 + 48 * 2, 0x90, 71, 100}}));
}

// ---------------------------------------------------------------------------
// multi_midi_file_player

// Slot 0: a note on every beat and one at tick 195; slot 2: notes at 0, 24,
// 48 and 96. Edges every 4 frames, division 96: edge m stands at tick
// 1 + floor(0.4 m); everything comes out 44 frames (1 ms) late.
struct SongSelect : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(p.load(slotMessage(0, playerFile(96, 4, 2, 120,
                                                 {{0, noteOn(60)}, {96, noteOn(61)}, {192, noteOn(62)},
                                                  {195, noteOn(70)}, {288, noteOn(63)}, {384, noteOn(64)}},
                                                 768))));
    ASSERT_TRUE(p.load(slotMessage(2, playerFile(96, 4, 2, 120,
                                                 {{0, noteOn(80)}, {24, noteOn(81)}, {48, noteOn(82)},
                                                  {96, noteOn(83)}},
                                                 384))));
  }
  PlayerRig<MultiMidiFilePlayerModule> p;
  std::vector<float> clock = steadyClock(4, 6000);
};

TEST_F(SongSelect, BeyondAnEighthOfTheBeatSwitchesAtTheNextBeat) {
  // Song select at tick ~222 (bar 1, beat 3, 30 ticks in); beat 4 (tick
  // 288) comes at edge 718.
  p.runTo(3800, 256, clock, {}, {{0, 0xFA, 0, 0}, {2220, 0xF3, 2, 0}});
  EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{44, 0xB0, 123, 0},  // the start
                                                  {44, 0x90, 60, 100},
                                                  {952 + 44, 0x90, 61, 100},
                                                  {1912 + 44, 0x90, 62, 100},
                                                  {1940 + 44, 0x90, 70, 100},
                                                  {2872 + 44, 0xB0, 123, 0},
                                                  {2872 + 44, 0x90, 80, 100},
                                                  {2872 + 240 + 44, 0x90, 81, 100},
                                                  {2872 + 480 + 44, 0x90, 82, 100}}));
  EXPECT_EQ(p.object().currentSequence, 2);
  EXPECT_EQ(p.object().currentSequenceParameter.value, 2.0f);
}

TEST_F(SongSelect, WithinAnEighthOfTheBeatSwitchesAtOnceAtTheSameOffset) {
  // Song select at frame 1962; the edge at 1964 stands at tick 197, 5 ticks
  // into beat 3: slot 2 starts at its tick 5, and the note slot 0 placed at
  // 1984 is taken back.
  p.runTo(2800, 256, clock, {}, {{0, 0xFA, 0, 0}, {1962, 0xF3, 2, 0}});
  EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{44, 0xB0, 123, 0},
                                                  {44, 0x90, 60, 100},
                                                  {952 + 44, 0x90, 61, 100},
                                                  {1912 + 44, 0x90, 62, 100},
                                                  {1964 + 44, 0xB0, 123, 0},
                                                  {1964 + 44, 0x90, 80, 100},
                                                  {1964 + 48 * 4 + 44, 0x90, 81, 100},
                                                  {1964 + 108 * 4 + 44, 0x90, 82, 100}}));
}

TEST_F(SongSelect, StopThenStartRewindsWithNotesOffAndStartsTheRequestedSlot) {
  p.runTo(6000, 256, clock, {},
          {{0, 0xFA, 0, 0}, {1000, 0xFC, 0, 0}, {2000, 0xF3, 2, 0}, {3000, 0xFA, 0, 0}});
  EXPECT_EQ(notesOnly(p.events), (std::vector<Ev>{{44, 0xB0, 123, 0},
                                                  {44, 0x90, 60, 100},
                                                  {952 + 44, 0x90, 61, 100},
                                                  {3000 + 44, 0xB0, 123, 0},
                                                  {3000 + 44, 0x90, 80, 100},
                                                  {3000 + 58 * 4 + 44, 0x90, 81, 100},
                                                  {3000 + 118 * 4 + 44, 0x90, 82, 100},
                                                  {3000 + 238 * 4 + 44, 0x90, 83, 100}}));
  EXPECT_FALSE(p.object().switchRequested);
}

TEST(MultiMidiFilePlayer, IntensityScalesNoteOnVelocities) {
  struct Case {
    float intensity;
    std::vector<int> velocities; // after scaling, -1 dropped
  };
  const std::vector<int> in = {8, 100, 1, 2, 127};
  const std::vector<Case> cases = {
      {0.5f, {-1, 50, -1, -1, 63}},
      {2.0f, {16, 127, 2, 4, 127}},
      {1e38f, {127, 127, 127, 127, 127}},
      {0.01f, {-1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    PlayerRig<MultiMidiFilePlayerModule> p;
    std::vector<At> events;
    for (size_t k = 0; k < in.size(); ++k)
      events.push_back({uint32_t(k * 10), noteOn(60 + int(k), in[k])});
    events.push_back({60, {0x80, 60, 8}});
    ASSERT_TRUE(p.load(slotMessage(0, playerFile(96, 4, 2, 120, events, 384))));
    set_float(p.m, MIDI_PLAYER_INTENSITY, c.intensity);
    p.runTo(1500, 512, steadyClock(2, 1500), {}, {{0, 0xFA, 0, 0}});
    std::vector<int> got;
    for (const Ev& e : p.events)
      if (e.status == 0x90)
        got.push_back(e.data1 - 60);
    std::vector<int> expectedNotes;
    for (size_t k = 0; k < c.velocities.size(); ++k)
      if (c.velocities[k] >= 0)
        expectedNotes.push_back(int(k));
    EXPECT_EQ(got, expectedNotes) << c.intensity;
    for (const Ev& e : p.events) {
      if (e.status == 0x90) {
        EXPECT_EQ(e.data2, c.velocities[e.data1 - 60]) << c.intensity;
      }
    }
    bool noteOff = false;
    for (const Ev& e : p.events)
      noteOff = noteOff || (e.status == 0x80 && e.data2 == 8);
    EXPECT_TRUE(noteOff) << "note-offs keep their velocity";
  }
}

// With a transport the position advances at the transport's tempo: tick n
// (n >= 1) falls on the first frame i whose running sum of ticks per frame
// passes n.
TEST(MultiMidiFilePlayer, TransportTempoDrivesThePosition) {
  t_module* transport = create_transport("44100 1024 transport");
  RecordGuard transportGuard(transport);
  PlayerRig<MultiMidiFilePlayerModule> p;
  EXPECT_EQ(p.m->control(p.m, CTRL_POINTER, transport), 0);
  ASSERT_EQ(p.object().transport.get(), transport);
  const std::vector<uint32_t> ticks = {0, 10, 100, 200, 400, 700};
  std::vector<At> events;
  for (size_t k = 0; k < ticks.size(); ++k)
    events.push_back({ticks[k], noteOn(60 + int(k))});
  ASSERT_TRUE(p.load(slotMessage(0, playerFile(96, 4, 2, 100, events, 768))));
  p.run(1024, {}, {}, {{0, 0xFA, 0, 0}});
  EXPECT_NEAR(p.object().tickIncrement, 0.00435, 0.000005);
  EXPECT_EQ(p.object().ticksPerClockTick, 240u);
  p.runTo(100 * 1024, 1024);
  reinterpret_cast<t_transport*>(transport)->tempo = 60.0f;
  p.runTo(220 * 1024, 1024);

  std::vector<uint32_t> expected;
  long double sum = 0.0L;
  size_t next = 0;
  // The start at frame 0 clears the sum after that frame's step.
  for (int i = 1; i < 220 * 1024 && next < ticks.size(); ++i) {
    const double bpm = i < 100 * 1024 ? 120.0 : 60.0;
    sum += bpm * 96.0 / 60.0 / 44100.0;
    const long double need = ticks[next] == 0 ? 1.0L : static_cast<long double>(ticks[next]);
    if (sum > need) {
      expected.push_back(static_cast<uint32_t>(i + 44));
      ++next;
    }
  }
  ASSERT_EQ(expected.size(), ticks.size());
  std::vector<Ev> notes;
  for (const Ev& e : p.events)
    if (e.status == 0x90)
      notes.push_back(e);
  ASSERT_EQ(notes.size(), ticks.size());
  for (size_t k = 0; k < ticks.size(); ++k) {
    EXPECT_EQ(notes[k].data1, 60 + int(k));
    EXPECT_LE(std::abs(static_cast<long>(notes[k].frame) - static_cast<long>(expected[k])), 1L)
        << "tick " << ticks[k] << " at " << notes[k].frame << ", expected " << expected[k];
  }
  // Later notes moved by the tempo change: tick 700 lies in the slow part.
  EXPECT_GT(expected.back(), 100u * 1024u);
}

TEST(MultiMidiFilePlayer, LoadingMessages) {
  PlayerRig<MultiMidiFilePlayerModule> p;
  MultiMidiFilePlayerModule& o = p.object();
  const Bytes file = playerFile(96, 4, 2, 120, {{0, noteOn(60)}}, 384);
  for (int s = 0; s < 7; ++s)
    ASSERT_TRUE(p.load(slotMessage(s, file))) << s;
  EXPECT_EQ(o.loadedSequence[3].text, std::string(reinterpret_cast<const char*>(slotMessage(3, file).data()),
                                                  slotMessage(3, file).size()));
  EXPECT_FALSE(p.load(slotMessage(7, file)));
  EXPECT_FALSE(p.load({9}));
  EXPECT_TRUE(p.load({3}));
  EXPECT_TRUE(o.loadedSequence[3].text.empty());
  EXPECT_EQ(o.cursors[3], nullptr);
  EXPECT_TRUE(o.files[3].tracks.empty());
  EXPECT_NE(o.cursors[4], nullptr);
  // A file that cannot be read leaves the slot empty and nothing to save.
  EXPECT_FALSE(p.load(slotMessage(4, {0x4D, 0x54, 0x68})));
  EXPECT_TRUE(o.loadedSequence[4].text.empty());
  EXPECT_EQ(o.files[4].length, 0u);
  // Too large to be kept in a saved state.
  Bytes huge = slotMessage(5, file);
  huge.resize(kMidiPlayerMaxMessage + 1, 0);
  EXPECT_FALSE(p.load(huge));
  EXPECT_EQ(p.m->control(p.m, CTRL_DATA_BUFFER, "", 0), 1);
  for (int s = 0; s < 7; ++s) {
    EXPECT_EQ(o.cursors[s], nullptr);
    EXPECT_TRUE(o.loadedSequence[s].text.empty());
  }
  EXPECT_EQ(o.currentCursor, nullptr);
}

TEST(MultiMidiFilePlayer, SavedStateRestoresEverySlotAndTheCurrentSequence) {
  PlayerRig<MultiMidiFilePlayerModule> p;
  p.m->save_flag = 1;
  std::vector<Bytes> messages;
  for (int s = 0; s < 7; ++s) {
    std::vector<At> events;
    const int count = s == 4 ? 8300 : s + 1; // slot 4 holds more than 32 KB
    for (int k = 0; k < count; ++k)
      events.push_back({uint32_t(k), noteOn(20 + (k + s) % 100, 1 + k % 127)});
    messages.push_back(slotMessage(s, playerFile(96, 4, 2, 90 + s, events, uint32_t(count + 96))));
    ASSERT_TRUE(p.load(messages.back())) << s;
  }
  ASSERT_GT(messages[4].size(), 32768u);
  set_float(p.m, MIDI_PLAYER_SPEED, 2.0f);
  p.run(64, {}, {}, {{0, 0xF3, 5, 0}});
  std::stringstream text;
  state_write_tree(p.m, text, "");

  PlayerRig<MultiMidiFilePlayerModule> q;
  q.m->save_flag = 1;
  ASSERT_EQ(state_read_tree(q.m, text, false), 0);
  MultiMidiFilePlayerModule& o = q.object();
  for (int s = 0; s < 7; ++s) {
    EXPECT_EQ(o.loadedSequence[s].text,
              std::string(reinterpret_cast<const char*>(messages[s].data()), messages[s].size()))
        << s;
    MidiFile direct;
    ASSERT_TRUE(midi_player_read_file(direct, messages[s].data() + 1, messages[s].size() - 1));
    EXPECT_TRUE(midi_test::flatten(o.files[s]) == midi_test::flatten(direct)) << s;
    EXPECT_NE(o.cursors[s], nullptr) << s;
  }
  EXPECT_EQ(o.requestedSequence, 5);
  EXPECT_EQ(o.speedMultiplier.value, 2.0f);
}

// Out-of-range values from a state never reach the arithmetic.
TEST(MultiMidiFilePlayer, HugeSpeedAndBadSequenceNumbersStayInRange) {
  for (float sequence : {-1.0f, 7.0f, 1e30f, 3.0f}) {
    PlayerRig<MultiMidiFilePlayerModule> p;
    ASSERT_TRUE(p.load(slotMessage(0, playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {50, noteOn(61)}}, 384))));
    p.m->save_flag = 1;
    std::stringstream state;
    state << "multi_midi_file_player player version 1\n{\n  current_sequence " << sequence
          << "\n  speed_multiplier 1e38\n}\n";
    ASSERT_EQ(state_read_tree(p.m, state, false), 0);
    EXPECT_EQ(p.object().requestedSequence, sequence == 3.0f ? 3 : 0);
    p.runTo(4096, 1024, steadyClock(2, 4096), {}, {{0, 0xFA, 0, 0}, {10, 0xF3, 0, 0}, {20, 0xFA, 0, 0}});
    EXPECT_LE(p.object().position, p.object().length);
  }
}

// A beat of 1/16 tick (division 1 in 4/64) under a note of 2^28 ticks,
// played a million and a billion times too fast: the whole beats pass the
// int range (2.2e9 at speed 1e9), and the bar and beat shown stay ints.
TEST(MultiMidiFilePlayer, WholeBeatsBeyondTheIntRange) {
  std::ifstream in(KVF_SOURCE_DIR "/tests/modules/midi/data/division_1_meter_4_64_long_note.mid", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 45u);
  for (const char* speed : {"1e6", "1e9"}) {
    SCOPED_TRACE(speed);
    PlayerRig<MultiMidiFilePlayerModule> p;
    ASSERT_TRUE(p.load(slotMessage(0, file)));
    std::stringstream state;
    state << "multi_midi_file_player player version 1\n{\n  speed_multiplier " << speed << "\n}\n";
    ASSERT_EQ(state_read_tree(p.m, state, false), 0);
    p.runTo(8192, 1024, steadyClock(2, 8192), {}, {{0, 0xFA, 0, 0}});
    EXPECT_GT(p.object().position, 0u);
    EXPECT_LE(p.object().position, p.object().length);
    EXPECT_GE(p.object().displays.beat.value, 1.0f);
    EXPECT_LE(p.object().displays.beat.value, 4.0f);
  }
}

// The same clock, gate and input events cut into different runs give the
// same events at the same absolute frames; the single player's notes off
// after a stop comes at the start of the next call and is left out.
TEST(MidiFilePlayersBlockSplits, SameEventsWhateverTheRuns) {
  const Bytes file = playerFile(96, 3, 2, 120,
                                {{0, noteOn(60)}, {7, noteOn(61)}, {96, noteOn(62)}, {100, {0xB0, 7, 90}},
                                 {200, noteOn(63)}, {250, {0xE0, 1, 70}}, {280, noteOn(64)}},
                                288);
  const int total = 9000;
  const std::vector<float> clock = steadyClock(3, total, 1);
  std::vector<float> gate(total, 0.0f);
  for (int f = 10; f < 4000; ++f)
    gate[f] = 1.0f;
  for (int f = 4321; f < total; ++f)
    gate[f] = 1.0f;
  const std::vector<Ev> input = {{0, 0xFA, 0, 0},    {5, 0xF3, 2, 0},  {1, 0xF8, 0, 0},
                                 {2500, 0xF3, 2, 0}, {4000, 0xFC, 0, 0}, {4100, 0xFA, 0, 0},
                                 {6001, 0xF3, 0, 0}, {6101, 0xF3, 2, 0}};
  const std::vector<std::vector<int>> layouts = {{1024}, {1}, {7, 64, 1000, 3}, {4096}, {13, 512}};

  std::vector<Ev> singleFirst, multiFirst;
  for (size_t l = 0; l < layouts.size(); ++l) {
    PlayerRig<MidiFilePlayer2Module> s;
    PlayerRig<MultiMidiFilePlayerModule> m;
    ASSERT_TRUE(s.load(file));
    ASSERT_TRUE(m.load(slotMessage(0, file)));
    ASSERT_TRUE(m.load(slotMessage(2, playerFile(96, 4, 2, 120, {{0, noteOn(90)}, {30, noteOn(91)}}, 384))));
    size_t k = 0;
    while (s.done < total) {
      const int run = std::min(layouts[l][k++ % layouts[l].size()], total - s.done);
      s.run(run, clock, gate);
      m.run(run, clock, {}, input);
    }
    std::vector<Ev> singleEvents;
    for (const Ev& e : s.events)
      if (!(e.status == 0xB0 && e.data1 == 123))
        singleEvents.push_back(e);
    if (l == 0) {
      singleFirst = singleEvents;
      multiFirst = m.events;
      EXPECT_GT(singleFirst.size(), 20u);
      EXPECT_GT(multiFirst.size(), 10u);
    } else {
      EXPECT_EQ(singleEvents, singleFirst) << "layout " << l;
      EXPECT_EQ(m.events, multiFirst) << "layout " << l;
    }
  }
}

// Playing, looping and switching slots allocate nothing.
TEST(MidiFilePlayersAllocation, PlayingLoopingAndSwitchingAllocateNothing) {
  PlayerRig<MidiFilePlayer2Module> s;
  PlayerRig<MultiMidiFilePlayerModule> m;
  const Bytes file = playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {50, {0xF0, 0x02, 0x01, 0xF7}}, {90, noteOn(61)}}, 384);
  ASSERT_TRUE(s.load(file));
  for (int slot = 0; slot < 7; ++slot)
    ASSERT_TRUE(m.load(slotMessage(slot, file)));
  set_float(m.m, MIDI_PLAYER_INTENSITY, 0.5f);
  const int total = 40 * 1024;
  const std::vector<float> clock = steadyClock(2, total);
  std::vector<float> gate(total, 1.0f);
  for (int f = 20000; f < 20100; ++f)
    gate[f] = 0.0f;
  std::vector<Ev> input = {{0, 0xFA, 0, 0}};
  for (int k = 1; k < 40; ++k)
    input.push_back({uint32_t(k * 1000), k % 5 == 0 ? 0xFC : (k % 5 == 1 ? 0xFA : 0xF3), k % 7, 0});
  s.events.reserve(100000);
  m.events.reserve(100000);
  test_alloc::count_this_thread(true);
  const long before = test_alloc::this_thread_count();
  while (s.done < total) {
    s.run(1024, clock, gate);
    m.run(1024, clock, {}, input);
  }
  const long after = test_alloc::this_thread_count();
  test_alloc::count_this_thread(false);
  EXPECT_EQ(after - before, 0);
  EXPECT_GT(s.events.size(), 100u);
  EXPECT_GT(m.events.size(), 50u);
}

// Files loaded on a second thread while the audio thread plays: no block
// sees a half-loaded file (run under the thread sanitizer build too).
TEST(MidiFilePlayersThreads, LoadsOnAnotherThreadWhilePlaying) {
  PlayerRig<MidiFilePlayer2Module> s;
  PlayerRig<MultiMidiFilePlayerModule> m;
  const Bytes a = playerFile(96, 4, 2, 120, {{0, noteOn(60)}, {40, noteOn(61)}}, 384);
  const Bytes b = playerFile(480, 3, 2, 90, {{0, noteOn(70)}, {200, noteOn(71)}, {900, noteOn(72)}}, 1440);
  ASSERT_TRUE(s.load(a));
  ASSERT_TRUE(m.load(slotMessage(0, a)));
  set_int(s.m, MIDI_PLAYER_PLAY, 1);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int k = 0; k < 200; ++k) {
      const Bytes& f = k % 2 ? a : b;
      s.object().loadSequence(f.data(), static_cast<int>(f.size()));
      const Bytes msg = slotMessage(k % 3, f);
      m.object().loadMessage(msg.data(), static_cast<int>(msg.size()));
    }
    done = true;
  });
  const std::vector<float> clock = steadyClock(2, 1 << 20);
  std::vector<Ev> input;
  for (int k = 0; k < 1000; ++k)
    input.push_back({uint32_t(k * 512), k % 3 == 0 ? 0xFA : 0xF3, k % 3, 0});
  while (!done.load() || s.done < 64 * 256) {
    s.run(256, clock);
    m.run(256, clock, {}, input);
    s.events.clear();
    m.events.clear();
    if (s.done >= (1 << 20) - 256)
      break;
  }
  loader.join();
  // After the last load (file a in the single player) the next block
  // carries the reset and notes off, then file a from tick 0.
  s.object().loadSequence(a.data(), static_cast<int>(a.size()));
  s.events.clear();
  const int start = s.done;
  s.run(256, clock);
  ASSERT_FALSE(s.events.empty());
  EXPECT_EQ(s.events.front(), (Ev{uint32_t(start), 0xE0, 0, 64}));
  const std::vector<Ev> notes = notesOnly(s.events);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], (Ev{uint32_t(start), 0xB0, 123, 0}));
  EXPECT_EQ(notes[1].status, 0x90);
  EXPECT_EQ(notes[1].data1, 60);
}

} // namespace
