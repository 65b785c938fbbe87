// "qd_polyvkey" and "honest_polyvkey" run as the synth runs them (key_rig.h):
// mono priorities, gate gaps, unison copies and their fallback, polyphony,
// the voice reset, per-note tuning, the reference digits and stretch, the
// version-1 tuning conversion, settled voices, the wheel ramp, block splits,
// state text, creation lines and allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modular/time_saver.h"
#include "modules/midi/qd_polyvkey.h"
#include "platform/random15.h"
#include "tests/modules/midi/key_rig.h"
#include "tests/support/counting_new.h"

namespace {

constexpr float kSemi = 1.0f / 12.0f;

t_qd_polyvkey* qd(t_module* m) { return reinterpret_cast<t_qd_polyvkey*>(m); }

float value_of(t_module* m, int id) {
  Parameter** p = module_find_parameter(m, id);
  return p ? (*p)->getValue() : -999.0f;
}

int gate_out(int v) { return 3 * v + 1; }
int pitch_out(int v) { return 3 * v + 2; }
int velocity_out(int v) { return 3 * v + 3; }

// First frame at or after `from` where output o reaches at least `level`.
int first_at_least(const KeyRig& rig, int o, int from, float level) {
  for (int i = from; i < static_cast<int>(rig.signals[o - 1].size()); ++i)
    if (rig.at(o, i) >= level)
      return i;
  return -1;
}

TEST(QdPolyvkey, MonoModesPickTheirNote) {
  const std::vector<Ev> events = {{0, 0x90, 60, 100},    {1000, 0x90, 64, 100},
                                  {2000, 0x90, 67, 100}, {3000, 0x80, 67, 0},
                                  {3500, 0x80, 64, 0},   {4000, 0x80, 60, 0}};
  const struct {
    int mode;
    int at1500, at2500, at3200, at3700; // sounding note
    bool retriggered_at_1000;
  } cases[] = {
      {0, 64, 67, 64, 60, true},  // highest
      {1, 60, 60, 60, 60, false}, // lowest
      {2, 64, 67, 64, 60, true},  // last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
    set_int(rig.module, QDP_MONO_POLY, 0);
    set_int(rig.module, QDP_VOICE_MODE, c.mode);
    rig.play(events, {1024, 1024, 1024, 1024, 1024});
    const int at[4] = {1500, 2500, 3200, 3700};
    const int want[4] = {c.at1500, c.at2500, c.at3200, c.at3700};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(rig.at(pitch_out(0), at[k]), (want[k] - 60) * kSemi, 1e-6f) << at[k];
      EXPECT_EQ(rig.at(gate_out(0), at[k]), 1.0f) << at[k];
    }
    // The mono gap is always 16 frames.
    EXPECT_EQ(rig.at(gate_out(0), 15), 0.0f);
    EXPECT_EQ(rig.at(gate_out(0), 16), 1.0f);
    EXPECT_EQ(rig.at(gate_out(0), 1015), c.retriggered_at_1000 ? 0.0f : 1.0f);
    EXPECT_EQ(rig.at(gate_out(0), 1016), 1.0f);
    // Releasing everything releases voice 0; no other voice ever sounds.
    EXPECT_EQ(rig.at(gate_out(0), 4000), 0.0f);
    EXPECT_EQ(first_at_least(rig, gate_out(1), 0, 0.5f), -1);
  }
}

TEST(QdPolyvkey, GateGapsOfANewNote) {
  // Two voices: C4 and D4 take them, E4 steals C4's sounding voice, F4
  // takes the voice E4 released.
  const std::vector<Ev> events = {{0, 0x90, 60, 100},
                                  {100, 0x90, 62, 100},
                                  {1000, 0x90, 64, 100},
                                  {2000, 0x80, 64, 0},
                                  {3000, 0x90, 65, 100}};
  const struct {
    const char* type;
    t_module* (*create)(const char*);
    int first_open, steal_open, reuse_open;
  } cases[] = {
      {"qd_polyvkey", create_qd_polyvkey, 16, 1400, 3016},
      // Honest: no gap on a silent voice, 16 frames on a sounding one.
      {"honest_polyvkey", create_honest_polyvkey, 0, 1016, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    KeyRig rig(c.create("44100 1 1 0 2 kb"));
    rig.play(events, {1024, 1024, 1024, 1024});
    EXPECT_EQ(first_at_least(rig, gate_out(0), 0, 1.0f), c.first_open);
    EXPECT_EQ(first_at_least(rig, gate_out(0), 1000, 1.0f), c.steal_open);
    EXPECT_EQ(rig.at(gate_out(0), 2000), 0.0f);
    EXPECT_EQ(first_at_least(rig, gate_out(0), 2000, 1.0f), c.reuse_open);
    // Both write the voice pitch (the steal moves it at once).
    EXPECT_NEAR(rig.at(pitch_out(0), 1000), 4 * kSemi, 1e-6f);
    EXPECT_NEAR(rig.at(pitch_out(1), 500), 2 * kSemi, 1e-6f);
    EXPECT_NEAR(rig.at(pitch_out(0), 3500), 5 * kSemi, 1e-6f);
  }
}

TEST(QdPolyvkey, UnisonTwoCopiesFollowDelayedAndDetuned) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 8 kb"));
  set_int(rig.module, QDP_UNISON_MODE, 2);
  rig.play({{100, 0x90, 60, 100}, {150, 0x90, 62, 64}}, {1024, 1024});
  EXPECT_EQ(qd(rig.module)->voice_groups, 2);
  const int opens = first_at_least(rig, gate_out(0), 0, 1.0f);
  ASSERT_EQ(opens, 116);
  const float detune[3] = {0.005f, -0.005f, 0.010f};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const int copy = 2 * (c + 1); // voice 0's copies: 2, 4, 6
    const int delay = 220 * (c + 1);
    EXPECT_EQ(first_at_least(rig, gate_out(copy), 0, 1.0f), opens + delay);
    EXPECT_NEAR(rig.at(pitch_out(copy), opens + delay), detune[c], 1e-7f);
    EXPECT_EQ(rig.at(velocity_out(copy), opens + delay), rig.at(velocity_out(0), opens));
    // Voice 1 (D4) has its copies on 3, 5, 7.
    EXPECT_EQ(first_at_least(rig, gate_out(copy + 1), 0, 1.0f), 166 + delay);
    EXPECT_NEAR(rig.at(pitch_out(copy + 1), 2000), 2 * kSemi + detune[c], 1e-6f);
  }
  EXPECT_EQ(rig.at(velocity_out(1), 500), 0.5f);
}

TEST(QdPolyvkey, UnisonTwoOnThreeVoicesFallsBackToOne) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 3 kb"));
  BufferedGuiQueueWriter writer;
  rig.module->gui_writer = &writer;
  rig.module->save_flag = 1;
  set_int(rig.module, QDP_UNISON_MODE, 2);
  writer.count = 0;
  rig.play({{0, 0x90, 60, 100}}, {1024});
  EXPECT_EQ(value_of(rig.module, QDP_UNISON_MODE), 1.0f);
  bool posted_mode = false;
  for (const auto& p : posted(writer))
    posted_mode = posted_mode || p.first == QDP_UNISON_MODE;
  EXPECT_TRUE(posted_mode);
  EXPECT_EQ(qd(rig.module)->voice_groups, 1);
  EXPECT_EQ(first_at_least(rig, gate_out(1), 0, 1.0f), 16 + 220);
  EXPECT_EQ(first_at_least(rig, gate_out(2), 0, 0.5f), -1);
}

TEST(QdPolyvkey, UnisonOnOneVoiceDropsNotes) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 1 kb"));
  set_int(rig.module, QDP_UNISON_MODE, 1);
  rig.play({{0, 0x90, 60, 100}, {10, 0x80, 60, 0}, {20, 0x90, 62, 100}}, {1024});
  EXPECT_EQ(qd(rig.module)->voice_groups, 0);
  EXPECT_EQ(first_at_least(rig, gate_out(0), 0, 0.5f), -1);
}

TEST(QdPolyvkey, PolyphonyFollowsItsParameterWithinTheVoices) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  set_int(rig.module, QDP_POLYPHONY, 0); // two voices
  rig.play({{0, 0x90, 60, 100}, {100, 0x90, 62, 100}, {200, 0x90, 64, 100}}, {1024});
  EXPECT_EQ(first_at_least(rig, gate_out(2), 0, 0.5f), -1);
  EXPECT_NEAR(rig.at(pitch_out(0), 1000), 4 * kSemi, 1e-6f); // stolen
  // 32 asked for: the four voices there are. The change resets the voices.
  set_int(rig.module, QDP_POLYPHONY, 30);
  EXPECT_EQ(qd(rig.module)->polyphony, 4);
  rig.play({{1100, 0x90, 65, 100}, {1200, 0x90, 67, 100}, {1300, 0x90, 69, 100},
            {1400, 0x90, 71, 100}, {1500, 0x90, 72, 100}},
           {1024});
  EXPECT_EQ(rig.at(gate_out(1), 1024), 0.0f);
  for (int v = 0; v < 4; ++v)
    EXPECT_EQ(rig.at(gate_out(v), 2000), 1.0f) << v;
}

TEST(QdPolyvkey, AllNotesOffResetsTheVoicesAtTheCallStart) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  rig.play({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {1500, 0xB0, 123, 0}}, {1024, 1024});
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(rig.at(gate_out(v), 1023), 1.0f);
    EXPECT_EQ(rig.at(gate_out(v), 1024), 0.0f);
  }
}

TEST(QdPolyvkey, PedalUpReleasesAtTheCallStart) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  rig.play({{0, 0xB0, 64, 127}, {10, 0x90, 60, 100}, {100, 0x80, 60, 0}, {1500, 0xB0, 64, 0}},
           {1024, 1024});
  EXPECT_EQ(rig.at(gate_out(0), 1023), 1.0f);
  EXPECT_EQ(rig.at(gate_out(0), 1024), 0.0f);
  // Without the hold pedal parameter the note ends at its note-off.
  KeyRig plain(create_qd_polyvkey("44100 1 1 0 4 kb"));
  set_int(plain.module, QDP_HOLD_PEDAL, 0);
  plain.play({{0, 0xB0, 64, 127}, {10, 0x90, 60, 100}, {100, 0x80, 60, 0}}, {1024});
  EXPECT_EQ(plain.at(gate_out(0), 99), 1.0f);
  EXPECT_EQ(plain.at(gate_out(0), 100), 0.0f);
}

// One host block with the events given as whole MIDI events.
void play_full(KeyRig& rig, const std::vector<MidiEvent>& events, int frames) {
  midi_context_clear(&rig.context);
  for (const MidiEvent& e : events) {
    const t_midi_message msg{e.frame, e.status, e.data1, e.data2, 0};
    midi_context_dispatch(&rig.context, &msg, &e);
  }
  rig.module->control(rig.module, CTRL_MIDI_IN, &rig.context, 0);
  rig.module->process(rig.module, frames);
}

TEST(QdPolyvkey, InternalMessageTunesOneNote) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  t_qd_polyvkey* k = qd(rig.module);
  const float before72 = k->note_pitch[72];
  play_full(rig,
            {{0, 0xF0, 0x80, 64, 0, 0.01f},
             {0, 0xF0, 0x80, 200, 0, 0.5f}, // beyond the notes: ignored
             {0, 0xF0, 0x80, 65, 0, NAN},   // not a number: ignored
             {0, 0xF0, 0x81, 66, 0, 0.5f},  // another channel's message
             {5, 0x90, 64, 100, 0, 0.0f}},
            512);
  EXPECT_NEAR(rig.ports.out(pitch_out(0))[100], 4 * kSemi + 0.01f, 1e-6f);
  EXPECT_EQ(k->note_pitch[72], before72);
  EXPECT_EQ(k->note_pitch[65], 5.0f / 12.0f);
  EXPECT_EQ(k->note_pitch[66], 6.0f / 12.0f);
  // It stays for later note-ons.
  play_full(rig, {{0, 0x80, 64, 0, 0, 0.0f}, {10, 0x90, 64, 100, 0, 0.0f}}, 512);
  EXPECT_NEAR(rig.ports.out(pitch_out(0))[500], 4 * kSemi + 0.01f, 1e-6f);
}

TEST(QdPolyvkey, ReferenceDigitsStretchAndVelocity) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  t_module* m = rig.module;
  // 440.0 Hz at note 69 with no fine tuning.
  for (int d = 0; d < 5; ++d)
    EXPECT_EQ(value_of(m, QDP_DIGIT_0 + d), (std::vector<float>{0, 4, 4, 0, 0})[d]) << d;
  set_float(m, QDP_TUNING_FINE, 0.01f);
  const double f = 261.6255653 * std::exp2(0.75 + 0.01);
  const int tenths10 = static_cast<int>(std::lround(f * 10.0));
  const std::vector<float> want = {float(tenths10 / 10000), float(tenths10 / 1000 % 10),
                                   float(tenths10 / 100 % 10), float(tenths10 / 10 % 10),
                                   float(tenths10 % 10)};
  for (int d = 0; d < 5; ++d)
    EXPECT_EQ(value_of(m, QDP_DIGIT_0 + d), want[d]) << d;
  set_float(m, QDP_TUNING_FINE, 0.0f);

  // Stretch 1.008 around note 69: note 81 at 0.75 + 1.008 octaves, plus
  // the global offset of one octave.
  set_float(m, QDP_STRETCH, 1.008f);
  set_float(m, QDP_OCTAVE_DETUNE, 1.0f);
  rig.play({{0, 0x90, 81, 64}}, {512});
  EXPECT_NEAR(rig.at(pitch_out(0), 100), 1.0f + 1.758f, 1e-6f);
  EXPECT_EQ(rig.at(velocity_out(0), 100), 0.5f);
  set_float(m, QDP_VELOCITY_CURVE, 2.0f);
  rig.play({{600, 0x90, 70, 64}}, {512});
  EXPECT_EQ(rig.at(velocity_out(1), 1000), 0.25f);
  // A tuning change moves the sounding voices.
  set_float(m, QDP_OCTAVE_DETUNE, 0.0f);
  rig.play({}, {64});
  EXPECT_NEAR(rig.at(pitch_out(0), 1030), 1.758f, 1e-6f);
}

TEST(QdPolyvkey, VersionOneTuningBecomesDetune) {
  const struct {
    int hz, hundredths, semitones, octaves; // loaded
    int want_semitones, want_octaves;
  } cases[] = {
      {440, 0, 5, 0, 5, 0},    {466, 16, 0, 0, 1, 0},   {440, 0, 12, 0, 0, 1},
      {466, 16, 12, 0, 1, 1},  {415, 30, -12, 0, -1, -1}, {440, 0, 12, 3, 12, 3},
      {493, 88, 0, 0, 2, 0},   {392, 0, 0, 0, -2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + "." + std::to_string(c.hundredths));
    KeyRig rig(create_qd_polyvkey("44100 1 1 0 2 kb"));
    std::ostringstream body;
    body << " tuning_int " << c.hz << "\n tuning_dec " << c.hundredths << "\n semitone_detune "
         << c.semitones << "\n octave_detune " << c.octaves << "\n tuning_note_ref 69\n";
    load_block(rig.module, body.str());
    const double g = std::log2((c.hz + c.hundredths * 0.01) / 440.0);
    const double fine = g - std::round(12.0 * g) / 12.0;
    EXPECT_EQ(value_of(rig.module, QDP_TUNING_TYPE), 0.0f);
    EXPECT_EQ(value_of(rig.module, QDP_TUNING_NOTE_REF), 60.0f);
    EXPECT_NEAR(value_of(rig.module, QDP_TUNING_FINE), fine, 1e-7);
    EXPECT_EQ(value_of(rig.module, QDP_SEMITONE_DETUNE), c.want_semitones);
    EXPECT_EQ(value_of(rig.module, QDP_OCTAVE_DETUNE), c.want_octaves);
  }
  // 466.16 Hz: about -0.0000116 octave left over.
  EXPECT_NEAR(std::log2(466.16 / 440.0) - 1.0 / 12.0, -0.0000116, 1e-7);

  // A version-2 state is taken as it is.
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 2 kb"));
  rig.module->save_flag = 1;
  std::istringstream in("qd_polyvkey kb version 2\n{\n tuning_note_ref 69\n tuning_int 466\n}\n");
  state_read_tree(rig.module, in, false);
  EXPECT_EQ(value_of(rig.module, QDP_TUNING_NOTE_REF), 69.0f);
  EXPECT_EQ(value_of(rig.module, QDP_SEMITONE_DETUNE), 0.0f);
}

std::vector<Ev> busy_notes() {
  return {{0, 0x90, 60, 100},   {3, 0x90, 64, 90},    {100, 0x90, 67, 80},  {300, 0x80, 60, 0},
          {700, 0x90, 72, 70},  {1023, 0x80, 64, 0},  {1024, 0x90, 48, 60}, {1500, 0x80, 67, 0},
          {2000, 0x90, 60, 50}, {2100, 0x80, 72, 0},  {2500, 0x90, 65, 40}, {2700, 0x90, 62, 30},
          {3000, 0x80, 48, 0},  {3500, 0x80, 60, 0},  {3600, 0x80, 62, 0},  {4000, 0x80, 65, 0}};
}

std::vector<Ev> with_wheel(std::vector<Ev> e) {
  e.push_back({10, 0xE0, 0x00, 0x60});
  e.push_back({1100, 0xE0, 0x7F, 0x7F});
  e.push_back({2600, 0xE0, 0x00, 0x40});
  return e;
}

TEST(QdPolyvkey, SettledVoicesWriteWhatAFullRewriteWrites) {
  // Two wheel moves (every voice is rewritten while the wheel ramps), and
  // notes whose gaps run past the end of a call (calls of 256 from 2048 on;
  // a steal of a sounding voice in poly mode, any new note in mono mode).
  const std::vector<Ev> extra = {
      {10, 0xE0, 0x00, 0x60},   {400, 0xE0, 0x00, 0x40},  {2300, 0x90, 62, 90},
      {2302, 0x90, 65, 90},     {2555, 0x90, 69, 80},     {2900, 0x80, 62, 0},
      {3500, 0xE0, 0x7F, 0x7F}, {3700, 0xE0, 0x00, 0x40}};
  for (int mono : {0, 1}) {
    SCOPED_TRACE(mono);
    expect_rewriting_changes_nothing(
        [] { return create_qd_polyvkey("44100 1 1 0 4 kb"); },
        [mono](t_module* m) { set_int(m, QDP_MONO_POLY, mono ? 0 : 1); },
        [](t_module* m) {
          for (PolyVoice& v : qd(m)->voice)
            v.settled = false;
        },
        extra);
  }
}

TEST(QdPolyvkey, WheelRampsOver800FramesAndDefersAMove) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 2 kb"));
  rig.play({{0, 0x90, 60, 100}, {10, 0xE0, 0x7F, 0x7F}, {300, 0xE0, 0x00, 0x40}},
           {256, 256, 256, 256, 1024, 1024});
  const float target = 8191.0f / 8192.0f;
  for (int i : {0, 1, 400, 700, 799})
    EXPECT_NEAR(rig.at(pitch_out(0), i), target * static_cast<float>(i) / 800.0f, 1e-5f) << i;
  for (int i : {800, 900, 1023})
    EXPECT_EQ(rig.at(pitch_out(0), i), target) << i;
  // The centred wheel, sent during the ramp, ramps back from the next call on.
  for (int i : {0, 400, 799})
    EXPECT_NEAR(rig.at(pitch_out(0), 1024 + i), target * (1.0f - static_cast<float>(i) / 800.0f),
                1e-5f)
        << i;
  EXPECT_EQ(rig.at(pitch_out(0), 1024 + 800), 0.0f);
  EXPECT_EQ(rig.at(pitch_out(0), 3000), 0.0f);
}

// A square clock of the given period from frame 0.
std::vector<float> square(int frames, double period) {
  std::vector<float> q(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    q[static_cast<size_t>(i)] = std::fmod(i, period) < period / 2 ? 1.0f : 0.0f;
  return q;
}

struct SplitCase {
  const char* name;
  std::function<void(t_module*)> setup;
  bool clock;
};

std::vector<std::vector<float>> render_qd(const SplitCase& c, const std::vector<Ev>& events,
                                       const std::vector<int>& blocks, int sub) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 8 kb"));
  kvf_srand(7);
  c.setup(rig.module);
  if (c.clock)
    rig.input1 = square(8192, 91.875);
  rig.play(events, blocks, sub);
  return rig.signals;
}

TEST(QdPolyvkeyBlockSplits, SubBlocksChangeNothing) {
  const SplitCase cases[] = {
      {"poly", [](t_module*) {}, false},
      {"poly error", [](t_module* m) { set_float(m, QDP_ERROR, 0.02f); }, false},
      {"unison 2", [](t_module* m) { set_int(m, QDP_UNISON_MODE, 2); }, false},
      {"arp own clock",
       [](t_module* m) {
         set_int(m, QDP_ARP_ACTIVE, 1);
         set_int(m, Arpeggiator::ID_SYNC, 0);
         set_float(m, Arpeggiator::ID_RATE, 30.0f);
         set_int(m, Arpeggiator::ID_NOTE_ORDER, 2);
       },
       false},
      {"arp synced",
       [](t_module* m) {
         set_int(m, QDP_ARP_ACTIVE, 1);
         set_int(m, Arpeggiator::ID_SYNC, 23); // an eighth: 30 edges
         set_int(m, Arpeggiator::ID_OCTAVE_RANGE, 1);
       },
       true},
      {"arp chord unison",
       [](t_module* m) {
         set_int(m, QDP_ARP_ACTIVE, 1);
         set_int(m, Arpeggiator::ID_SYNC, 24);
         set_int(m, Arpeggiator::ID_NOTE_ORDER, 4);
         set_int(m, QDP_UNISON_MODE, 1);
       },
       true},
  };
  const std::vector<Ev> events = with_wheel(busy_notes());
  const std::vector<int> host = {1024, 1024, 1024, 1024, 1024};
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = render_qd(c, events, host, 1024);
    for (int sub : {256, 100, 333, 1}) {
      const auto got = render_qd(c, events, host, sub);
      for (size_t o = 0; o < got.size(); ++o)
        for (size_t i = 0; i < got[o].size(); ++i)
          ASSERT_EQ(got[o][i], reference[o][i])
              << "output " << o + 1 << " frame " << i << ", calls of " << sub;
    }
  }
  // Notes alone do not depend on where the host blocks end either.
  const SplitCase notes = {"notes", [](t_module*) {}, false};
  const auto reference = render_qd(notes, busy_notes(), host, 1024);
  for (const std::vector<int>& layout :
       {std::vector<int>{512, 1536, 100, 1948, 1024}, std::vector<int>{4096, 1024},
        std::vector<int>{333, 333, 333, 4096, 25}}) {
    const auto got = render_qd(notes, busy_notes(), layout, 1024);
    for (size_t o = 0; o < got.size(); ++o)
      ASSERT_EQ(got[o], reference[o]) << "output " << o + 1;
  }
}

TEST(QdPolyvkeyState, SaveLoadSaveIsIdentical) {
  t_module* m = create_qd_polyvkey("44100 1 1 0 4 kb");
  RecordGuard guard(m);
  set_float(m, QDP_STRETCH, 1.004f);
  set_float(m, QDP_TUNING_FINE, 0.01f);
  set_float(m, QDP_OCTAVE_DETUNE, -1.0f);
  set_int(m, Arpeggiator::ID_STEP_0 + 3, 0);
  set_int(m, Arpeggiator::ID_SYNC, 5);
  set_float(m, Arpeggiator::ID_RATE, 12.5f);
  set_int(m, QDP_UNISON_MODE, 1);
  set_float(m, QDP_UNISON_DELAY, 0.02f);
  set_int(m, QDP_POLYPHONY, 0);
  const std::string first = saved_state(m);
  EXPECT_NE(first.find("version 2"), std::string::npos);
  for (const char* key : {"tuning_int", "tuning_dec", "polyphony", "alt_unison_on"})
    EXPECT_EQ(first.find(std::string(" ") + key + " "), std::string::npos) << key;
  EXPECT_NE(first.find(" arp_step_15 "), std::string::npos);
  // Every line of the block is a key and a value: no nameless parameter.
  std::istringstream lines(first);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line == "{" || line == "}")
      continue;
    std::istringstream words(line);
    std::string key, value, more;
    EXPECT_TRUE(words >> key >> value) << line;
    EXPECT_FALSE(words >> more) << line;
  }

  t_module* copy = create_qd_polyvkey("44100 1 1 0 4 kb");
  RecordGuard copy_guard(copy);
  copy->save_flag = 1;
  std::istringstream in(first);
  state_read_tree(copy, in, false);
  EXPECT_EQ(saved_state(copy), first);
  EXPECT_EQ(value_of(copy, QDP_STRETCH), value_of(m, QDP_STRETCH));
}

TEST(QdPolyvkeyState, GarbageLoadsWithoutHarm) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 8 kb"));
  load_block(rig.module,
             " stretch nan\n error inf\n voice_mode banana\n arp_sync 1e30\n unisson_delay -5\n"
             " tuning_note_ref 999\n velocity_curve -inf\n arp_rate nan\n unisson_detune nan\n"
             " arp_length -3\n arp_octave_range 1e9\n tuning_int nan\n tuning_fine inf\n"
             " semitone_detune -1e30\n unisson_mode 7\n arp_active 1\n arp_note_order 4\n"
             " tuning_dec\n");
  rig.input1 = square(8192, 50.0);
  rig.play(busy_notes(), {1024, 1024, 1024, 1024, 1024}, 300);
  for (const auto& s : rig.signals)
    ASSERT_TRUE(all_finite(s));
}

TEST(QdPolyvkeyCreation, LinesAndPorts) {
  const struct {
    const char* line;
    int outputs; // 0: refused
  } cases[] = {
      {"44100 1 1 0 4 kb", 12},  {"44100 1 1 0 40 kb", 96}, {"44100 1 1 0 0 kb", 0},
      {"44100 1 1 0 -3 kb", 0},  {"44100 1 1 0 4", 0},      {"44100 1 1 0", 0},
      {"", 0},                   {"44100 x 1 0 4 kb", 0},   {"44100 1 nan 0 4 kb", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (auto create : {create_qd_polyvkey, create_honest_polyvkey}) {
      t_module* m = create(c.line);
      if (c.outputs == 0) {
        EXPECT_EQ(m, nullptr);
        continue;
      }
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(m->type_id, "qd_polyvkey");
      EXPECT_EQ(m->n_inputs, 1);
      EXPECT_EQ(m->n_outputs, c.outputs);
      EXPECT_EQ(module_get_version(m), 2);
      EXPECT_LE(qd(m)->polyphony, qd(m)->voices);
      module_free_tree(m);
    }
  }
  // MIDI Channel 1 under the old channel handling follows the context.
  t_module* m = create_qd_polyvkey("44100 0 1 1 4 kb");
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 1);
  EXPECT_TRUE(qd(m)->channel.link.any_channel);
  module_free_tree(m);
  m = create_qd_polyvkey("44100 1 1 3 4 kb");
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 3);
  module_free_tree(m);
}

// A note wakes its voice's time-saver node; with unison the copies' nodes
// follow their group's.
TEST(QdPolyvkey, NotesWakeTheirVoicesAndCopies) {
  t_time_saver_group group;
  time_saver_group_init(&group, 4, 100, 0.001f);
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 4 kb"));
  EXPECT_EQ(rig.module->control(rig.module, CTRL_POLY_CPU_TIME_SAVER, &group), 1);
  set_int(rig.module, QDP_UNISON_MODE, 1);
  rig.play({}, {64});
  for (int v = 0; v < 4; ++v)
    EXPECT_FALSE(group.states[v].active) << v;
  rig.play({{100, 0x90, 60, 100}}, {256});
  EXPECT_TRUE(group.states[0].active);
  EXPECT_TRUE(group.states[2].active); // voice 0's copy
  EXPECT_FALSE(group.states[1].active);
  EXPECT_FALSE(group.states[3].active);
  time_saver_group_free(&group);
}

TEST(QdPolyvkey, WithoutAContextTheVoicesAreSilent) {
  KeyRig rig(create_qd_polyvkey("44100 1 1 0 2 kb"), false);
  std::fill(rig.ports.out(gate_out(0)).begin(), rig.ports.out(gate_out(0)).end(), 3.0f);
  rig.play({{0, 0x90, 60, 100}}, {256});
  EXPECT_EQ(rig.at(gate_out(0), 100), 0.0f);
}

TEST(QdPolyvkey, ProcessingAllocatesNothing) {
  const std::vector<std::function<void(t_module*)>> setups = {
      [](t_module*) {},
      [](t_module* m) { set_int(m, QDP_MONO_POLY, 0); },
      [](t_module* m) { set_int(m, QDP_UNISON_MODE, 2); },
      [](t_module* m) {
        set_int(m, QDP_ARP_ACTIVE, 1);
        set_int(m, Arpeggiator::ID_SYNC, 0);
      },
  };
  for (const auto& setup : setups) {
    KeyRig rig(create_qd_polyvkey("44100 1 1 0 32 kb"));
    rig.record = false;
    setup(rig.module);
    const std::vector<Ev> events = with_wheel(busy_notes());
    const std::vector<int> blocks(5, 1024);
    rig.play(events, blocks, 256); // settles the first-block work
    rig.start = 0;
    test_alloc::count_this_thread(true);
    for (int k = 0; k < 4; ++k) {
      rig.start = 0;
      rig.play(events, blocks, 256);
    }
    const long count = test_alloc::this_thread_count();
    test_alloc::count_this_thread(false);
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
