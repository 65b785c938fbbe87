// wendry_modulation_hub and wendry_stereo_crossfade.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gain_filter_modules.h"
#include "modules/classes/wendry_modulation_hub.h"
#include "tests/modules/classes/class_module_test_util.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using class_test::load;
using class_test::message;

// ------------------------------------------------------------ modulation hub

// A hub whose events arrive as the synth hands them over: control kind 0
// with the MIDI context, once per block.
class Hub : public ::testing::Test {
protected:
  Hub() : rig(create_wendry_modulation_hub("44100 1024 hub")) {}

  WendryModulationHub& hub() { return *class_module_object<WendryModulationHub>(rig.module); }

  void run(const std::vector<Ev>& events, int frames = 64) {
    fill_list(context.events, events);
    ASSERT_EQ(rig.module->control(rig.module, CTRL_MIDI_IN, &context, 0), 1);
    rig.run(frames);
  }
  float gate(int i = 63) const { return rig.out(1)[i]; }
  float pitch(int i = 63) const { return rig.out(2)[i]; }

  t_midi_context context;
  ModuleRig rig;
};

TEST_F(Hub, AsksForTheMidiContext) {
  EXPECT_EQ(rig.module->query(rig.module, CTRL_MIDI_IN), 1);
  EXPECT_EQ(hub().notePitch, -5.0f);
  EXPECT_EQ(hub().bendRamp.steps, 44);
}

// Event sequences in separate blocks -> current note, gate ("MIDI Gate"),
// held and sounding counts.
TEST_F(Hub, NotePriorityAndSustain) {
  struct Step {
    Ev event;
    int note;
    float gate;
    int held, sounding;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"highest note wins",
       {{{0, 0x90, 60, 100}, 60, 1, 1, 1},
        {{0, 0x90, 64, 100}, 64, 1, 2, 2},
        {{0, 0x90, 67, 100}, 67, 1, 3, 3},
        {{0, 0x80, 67, 0}, 64, 1, 2, 2},
        {{0, 0x80, 60, 0}, 64, 1, 1, 1},
        {{0, 0x90, 62, 0}, 64, 1, 1, 1}, // note-off of a key not held
        {{0, 0x90, 64, 0}, 64, 0, 0, 0}}},
      {"a lower note does not take the pitch",
       {{{0, 0x90, 67, 100}, 67, 1, 1, 1}, {{0, 0x90, 60, 100}, 67, 1, 2, 2}}},
      {"a repeated note-on changes nothing",
       {{{0, 0x90, 60, 100}, 60, 1, 1, 1}, {{0, 0x91, 60, 90}, 60, 1, 1, 1}}},
      {"the pedal holds the gate",
       {{{0, 0xB0, 64, 127}, 0, 0, 0, 0},
        {{0, 0x90, 60, 100}, 60, 1, 1, 1},
        {{0, 0x80, 60, 0}, 60, 1, 0, 1},
        {{0, 0xB0, 64, 0}, 60, 0, 0, 0}}},
      // Pedal down, 67 played and released, 60 held, pedal up: the pitch
      // stays at 67 while only 60 sounds, and 64 is not above 67.
      {"the pedal release does not move the pitch",
       {{{0, 0xB0, 64, 100}, 0, 0, 0, 0},
        {{0, 0x90, 67, 100}, 67, 1, 1, 1},
        {{0, 0x80, 67, 0}, 67, 1, 0, 1},
        {{0, 0x90, 60, 100}, 67, 1, 1, 2},
        {{0, 0xB0, 64, 0}, 67, 1, 1, 1},
        {{0, 0x90, 64, 100}, 67, 1, 2, 2}}},
      {"all notes off keeps pedalled keys, all sound off does not",
       {{{0, 0x90, 60, 100}, 60, 1, 1, 1},
        {{0, 0xB0, 64, 127}, 60, 1, 1, 1},
        {{0, 0xB0, 123, 0}, 60, 1, 0, 1},
        {{0, 0xB0, 120, 0}, 60, 0, 0, 0}}},
      // Data bytes above 127 count by their low 7 bits: 0xBC is key 60.
      {"seven-bit data", {{{0, 0x90, 0xBC, 0xE4}, 60, 1, 1, 1}, {{0, 0x80, 60, 0}, 60, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig fresh(create_wendry_modulation_hub("44100 1024 hub"));
    WendryModulationHub& f = *class_module_object<WendryModulationHub>(fresh.module);
    message(fresh.module, 1, 1.0f); // "MIDI Gate"
    message(fresh.module, 2, 1.0f); // pitch from the notes
    int k = 0;
    for (const Step& s : c.steps) {
      fill_list(context.events, {s.event});
      fresh.module->control(fresh.module, CTRL_MIDI_IN, &context, 0);
      fresh.run(16);
      SCOPED_TRACE(k++);
      if (s.note != 0) {
        EXPECT_EQ(f.currentNote, s.note);
        EXPECT_NEAR(fresh.out(2)[15], (s.note - 60) / 12.0, 1e-6);
      }
      EXPECT_EQ(fresh.out(1)[15], s.gate);
      EXPECT_EQ(f.heldCount, s.held);
      EXPECT_EQ(f.soundingCount, s.sounding);
    }
  }
}

TEST_F(Hub, AlwaysOnGateAndParameterTune) {
  run({});
  EXPECT_EQ(gate(), 1.0f);
  load(rig.module, "fixed_pitch 1.5\ndetune 0.05");
  rig.fill(1, 0.25f);
  rig.fill(2, -0.25f);
  run({{0, 0x90, 72, 100}});
  EXPECT_FLOAT_EQ(pitch(), 0.25f + 0.05f + 1.5f);
  EXPECT_FLOAT_EQ(rig.out(3)[63], -0.25f - 0.05f + 1.5f);
}

// Notes, transpose, fine tune and bend make the tune offset; events act from
// their own frame on.
TEST_F(Hub, TuneFromNotesIsFrameAccurate) {
  message(rig.module, 2, 1.0f);
  load(rig.module, "transpose 12\nfine_transpose 0.5");
  run({{10, 0x90, 48, 100}, {20, 0x90, 72, 100}}, 32);
  EXPECT_FLOAT_EQ(pitch(9), -5.0f + 1.0f + 0.5f / 12);
  EXPECT_FLOAT_EQ(pitch(10), -1.0f + 1.0f + 0.5f / 12);
  EXPECT_FLOAT_EQ(pitch(19), -1.0f + 1.0f + 0.5f / 12);
  EXPECT_FLOAT_EQ(pitch(20), 1.0f + 1.0f + 0.5f / 12);
}

TEST_F(Hub, BendValuesAndRanges) {
  message(rig.module, 2, 1.0f);
  run({{0, 0x90, 60, 100}});
  const struct {
    int range, data1, data2;
    float octaves;
  } cases[] = {{24, 127, 127, 2.0f}, {24, 0, 0, -2.0f},   {24, 0, 64, 0.0f},
               {2, 127, 127, 2.0f / 12}, {12, 0, 32, -0.5f}, {0, 127, 127, 0.0f}};
  for (const auto& c : cases) {
    load(rig.module, "pitch_bend_range " + std::to_string(c.range));
    run({{0, 0xE0, c.data1, c.data2}}, 64); // the ramp takes 44 frames
    EXPECT_FLOAT_EQ(pitch(), c.octaves) << c.range << " " << c.data1 << " " << c.data2;
  }
  EXPECT_EQ(hub().bendValue, 1.0f); // (127, 127) is exactly 1
}

// A range change by a message ramps over rate/1000 frames; from a state load
// it jumps.
TEST_F(Hub, RangeChangeRampsOnlyForMessages) {
  message(rig.module, 2, 1.0f);
  load(rig.module, "pitch_bend_range 1");
  run({{0, 0x90, 60, 100}, {0, 0xE0, 127, 127}});
  EXPECT_FLOAT_EQ(pitch(), 1.0f / 12);
  message(rig.module, 3, 13.0f);
  run({}, 64);
  EXPECT_NEAR(pitch(0), 1.0 / 12, 1e-6);
  EXPECT_NEAR(pitch(22), 1.0 / 12 + 0.5, 1e-5);
  EXPECT_FLOAT_EQ(pitch(44), 13.0f / 12);
  load(rig.module, "pitch_bend_range 2");
  run({}, 1);
  EXPECT_FLOAT_EQ(pitch(0), 2.0f / 12);
}

// At a rate below 1000 Hz the ramps have no length and jump.
TEST(HubLowRate, RampsOfNoLengthJump) {
  ModuleRig rig(create_wendry_modulation_hub("800 1024 hub"));
  message(rig.module, 2, 1.0f);
  t_midi_context context;
  fill_list(context.events, {{0, 0x90, 60, 100}, {0, 0xE0, 127, 127}});
  rig.module->control(rig.module, CTRL_MIDI_IN, &context, 0);
  rig.run(4);
  EXPECT_FLOAT_EQ(rig.out(2)[0], 1.0f / 12); // the default range: 1 semitone
}

// ------------------------------------------------------------ stereo crossfade

TEST(WendryStereoCrossfade, MonoPassThroughAndGlide) {
  ModuleRig rig(createModule<WendryStereoCrossfade>("44100 1024 x"));
  rig.fillNoise(1, 1);
  rig.fillNoise(2, 2);
  rig.run(1024);
  for (int i = 0; i < 1024; ++i) {
    const float mono = (rig.in(1)[i] + rig.in(2)[i]) / 2;
    ASSERT_FLOAT_EQ(rig.out(1)[i], mono) << i;
    ASSERT_FLOAT_EQ(rig.out(2)[i], mono) << i;
  }
  // 0 -> 1 by a message: g = 0.5 + 0.5 i / 441, then the inputs pass.
  message(rig.module, 1, 1.0f);
  rig.run(1024);
  for (int i = 0; i < 1024; ++i) {
    const double g = i < 441 ? 0.5 + 0.5 * i / 441.0 : 1.0;
    const double l = rig.in(1)[i], r = rig.in(2)[i];
    ASSERT_NEAR(rig.out(1)[i], g * l + (1 - g) * r, 1e-5) << i;
    ASSERT_NEAR(rig.out(2)[i], g * r + (1 - g) * l, 1e-5) << i;
  }
  for (int i = 441; i < 1024; ++i) {
    ASSERT_EQ(rig.out(1)[i], rig.in(1)[i]) << i;
    ASSERT_EQ(rig.out(2)[i], rig.in(2)[i]) << i;
  }
}

} // namespace
