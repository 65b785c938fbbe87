// The mallet voice's class-based modules as module records: creation, the
// block split at the gate, parameter messages and state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "tests/support/counting_new.h"
#include "tests/support/averaged_ramp.h"
#include "tests/support/held_clock.h"
#include "tests/support/module_rig.h"

namespace {

// A record with buffers of its own, freed on scope exit.
struct Record {
  t_module* module;
  std::vector<std::vector<float>> buffers;

  explicit Record(t_module* m) : module(m) {
    if (!module)
      return;
    const int ports = module->n_inputs + module->n_outputs;
    buffers.assign(static_cast<size_t>(ports), std::vector<float>(1024, 0.0f));
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(ports), sizeof(t_buffer_entry)));
    for (int i = 0; i < ports; ++i)
      module->buffers[i].data = buffers[static_cast<size_t>(i)].data();
    // The test reads every output, as a net would.
    for (int i = 0; module->outputs && i < module->n_outputs; ++i)
      module->outputs[i]->kind = PORT_OUTPUT_JOINED;
  }
  ~Record() {
    if (module)
      module_free_tree(module);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  std::vector<float>& in(int i) { return buffers[static_cast<size_t>(i - 1)]; }
  std::vector<float>& out(int i) { return buffers[static_cast<size_t>(module->n_inputs + i - 1)]; }
  template <class T> T* object() { return class_module_object<T>(module); }
  void message(int id, float value) {
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = id;
    m.value.f = value;
    module_apply_message(module, &m);
  }
};

// The frames from 0 that hold the value of frame 0.
int leading_run(const float* x, int frames) {
  int n = 1;
  while (n < frames && std::memcmp(&x[n], &x[0], sizeof(float)) == 0)
    ++n;
  return n;
}

std::vector<std::string> parameterNames(t_module* module) {
  std::vector<std::string> names;
  for (t_parameter_node* n = module->parameters->first; n; n = n->next)
    names.push_back(n->parameter->getName());
  return names;
}

TEST(MalletVoiceRecords, Creation) {
  struct Case {
    t_module_creator creator;
    const char* id;
    int inputs, outputs, parameters;
    const char* first;
    const char* last;
  } cases[] = {
      {create_mallet_noise_source, "mallet_noise_source", 5, 1, 39, "OnOff", "ClickPitchMod"},
      {create_mallet_pitch_modulator, "mallet_pitch_modulator", 5, 4, 14, "BasePitchA", "PitchEnvCurveB"},
      {create_mallet_post_polyphony_mixer, "mallet_post_polyphony_mixer", 4, 2, 3, "ResonatorGain", "NoiseGain"},
      {&createModule<Zelphar2VelocityAdapter>, "zelphar_2_velocity_adapter", 1, 1, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Record r(c.creator("44100 1024 v1"));
    ASSERT_NE(r.module, nullptr);
    EXPECT_STREQ(r.module->type_id, c.id);
    EXPECT_STREQ(r.module->name, "v1");
    EXPECT_EQ(r.module->n_inputs, c.inputs);
    EXPECT_EQ(r.module->n_outputs, c.outputs);
    const std::vector<std::string> names = parameterNames(r.module);
    ASSERT_EQ(static_cast<int>(names.size()), c.parameters);
    if (c.parameters > 0) {
      EXPECT_EQ(names.front(), c.first);
      EXPECT_EQ(names.back(), c.last);
    }
  }
  Record fast(create_mallet_noise_source("96000 1024 n"));
  EXPECT_EQ(fast.object<MalletNoiseSource>()->core.controlStep, 96);
  EXPECT_EQ(fast.object<MalletNoiseSource>()->core.drawInterval, 2);
  EXPECT_EQ(fast.object<MalletNoiseSource>()->gateInput, 1);
}

// A gate that rises inside a block starts a new run at that frame: the
// record's block gives what the signal path gives when run in two calls
// split at the rise.
TEST(MalletVoiceRecords, NoiseSourceSplitsAtTheGate) {
  Record r(create_mallet_noise_source("44100 1024 n"));
  MalletNoiseSourceCore reference;
  reference.prepare(44100);
  for (MalletNoiseSourceCore* core : {&r.object<MalletNoiseSource>()->core, &reference}) {
    core->parameter(mns_density)->setValue(1e9f);
    core->parameter(mns_filter_type)->setValue(1.0f);
    core->parameter(mns_delay)->setValue(0.0f);
    core->parameterChanged(mns_delay);
    core->setNoiseSeed(31337u);
  }
  std::vector<float> gate(1024, 0.0f), zero(1024, 0.0f), out(1024, 0.0f);
  std::fill(gate.begin() + 300, gate.end(), 1.0f);
  r.in(1) = gate;
  r.module->process(r.module, 1024);

  const float* first[6] = {nullptr, gate.data(), zero.data(), zero.data(), zero.data(), zero.data()};
  reference.process(first, out.data(), 300);
  const float* second[6] = {nullptr, gate.data() + 300, zero.data(), zero.data(), zero.data(), zero.data()};
  reference.process(second, out.data() + 300, 724);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(r.out(1)[i], out[i]) << i;
  EXPECT_NE(out[1023], out[299]);
}

// Parameter messages and state text reach the envelopes through the change
// notices; a record reset restarts them.
TEST(MalletVoiceRecords, NoiseSourceMessagesAndState) {
  Record r(create_mallet_noise_source("44100 1024 n"));
  MalletNoiseSourceCore& core = r.object<MalletNoiseSource>()->core;
  r.message(mns_delay, 0.5f);
  EXPECT_FLOAT_EQ(core.ampEnvSustained.segments[0].time, 0.5f);
  EXPECT_FLOAT_EQ(core.modEnvOneShot.segments[0].time, 0.5f);
  r.message(mns_release, -3.0f);  // non-negative
  EXPECT_EQ(core.ampEnvSustained.segments[3].time, 0.0f);

  std::ostringstream saved;
  r.module->save(r.module, saved, "");
  EXPECT_NE(saved.str().find(" Delay 0.5\n"), std::string::npos);
  EXPECT_NE(saved.str().find(" FilterBankAmp10 1\n"), std::string::npos);

  Record other(create_mallet_noise_source("44100 1024 m"));
  std::istringstream text(saved.str() + "}\n");
  other.module->load(other.module, text);
  EXPECT_FLOAT_EQ(other.object<MalletNoiseSource>()->core.ampEnvOneShot.segments[0].time, 0.5f);

  // A text cut off before its closing brace ends the reading; what was read
  // applies.
  const float delays[] = {0.3f, 0.4f, 0.4f};
  const char* const cuts[] = {"Delay 0.3\nA", "Delay 0.4\n", ""};
  for (int i = 0; i < 3; ++i) {
    std::istringstream truncated(cuts[i]);
    other.module->load(other.module, truncated);
    EXPECT_FLOAT_EQ(other.object<MalletNoiseSource>()->core.ampEnvSustained.segments[0].time, delays[i]);
  }

  std::fill(r.in(1).begin(), r.in(1).end(), 1.0f);
  r.module->process(r.module, 1024);
  ASSERT_NE(core.ampEnvSustained.current, -1);
  r.module->reset(r.module);
  EXPECT_EQ(core.ampEnvSustained.current, -1);
}

// The copies of a polyphonic noise source (noise_2, noise_3, ...) are made
// in one second and would draw one noise; each mixes its number into the
// clock's seed. The master keeps the clock's, and every record keeps its
// name.
TEST(MalletVoiceRecords, TheNoiseSourcesCopiesDrawNoisesOfTheirOwn) {
  EXPECT_EQ(mallet_noise_copy_seed("noise"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_1"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_2"), 2u * 2654435761u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_32"), 32u * 2654435761u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_x2"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_12345678901"), 0u);
  const uint32_t second = static_cast<uint32_t>(kvf_test::clockNow());
  std::vector<uint32_t> seeds;
  for (const char* name : {"noise", "noise_2", "noise_3"}) {
    t_module* m = create_mallet_noise_source((std::string("44100 1024 ") + name).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, name);
    seeds.push_back(class_module_object<MalletNoiseSource>(m)->core.noiseState);
    module_free_tree(m);
  }
  EXPECT_EQ(seeds[0], second);
  EXPECT_EQ(seeds[1], second ^ (2u * 2654435761u));
  EXPECT_EQ(seeds[2], second ^ (3u * 2654435761u));
}

TEST(MalletVoiceRecords, PitchModulatorNoteOnInsideABlock) {
  Record r(create_mallet_pitch_modulator("44100 1024 p"));
  r.message(mpm_pitch_env_amount_a, 2.0f);
  r.message(mpm_pitch_env_time_a, 0.1f);  // 4410 frames
  std::fill(r.in(1).begin() + 500, r.in(1).end(), 1.0f);
  r.module->process(r.module, 1024);
  EXPECT_EQ(r.out(2)[499], 0.0f);
  EXPECT_EQ(r.out(2)[500], 2.0f);
  EXPECT_NEAR(r.out(2)[500 + 220], 2.0 * (1.0 - 220.0 / 4410.0), 1e-5);
  // A reset leaves the glide running.
  r.module->reset(r.module);
  EXPECT_TRUE(r.object<MalletPitchModulator>()->core.gateOn);
  EXPECT_NE(r.object<MalletPitchModulator>()->core.envelopeA.current, -1);
}

// Outputs whose ports no net takes (resonator B's pair, where the graph
// gives B resonator A's pitch) are not written and their envelope is not
// run; the outputs taken are what a modulator with every output taken
// writes, to the bit, through a glide, a strike in the middle of a block
// and a note let go.
TEST(MalletVoiceRecords, PitchModulatorLeavesOutputsNoNetTakes) {
  Record taken(create_mallet_pitch_modulator("44100 1024 p"));
  Record half(create_mallet_pitch_modulator("44100 1024 p"));
  ASSERT_NE(half.module->outputs, nullptr);
  for (int output : {3, 4})
    half.module->outputs[output - 1]->kind = PORT_OUTPUT_FREE;
  for (Record* r : {&taken, &half}) {
    r->message(mpm_pitch_env_amount_a, 0.7f);
    r->message(mpm_pitch_env_amount_b, 0.7f);
    r->message(mpm_pitch_env_time_a, 0.03f);
    r->message(mpm_pitch_env_time_b, 0.03f);
    r->message(mpm_pitch_env_curve_a, 1.0f);
    r->message(mpm_pitch_env_curve_b, 1.0f);
    r->message(mpm_lfo_amount_a, 0.25f);
    for (int i = 0; i < 1024; ++i) {
      r->in(2)[i] = 0.5f;
      r->in(3)[i] = 0.001f * static_cast<float>(i % 7);
      r->in(4)[i] = 0.3f;
      r->in(5)[i] = 0.1f;
    }
  }
  std::fill(half.out(3).begin(), half.out(3).end(), -7.0f);
  std::fill(half.out(4).begin(), half.out(4).end(), -7.0f);
  // Gate on from 300, off at 200 of the third block, on again at 900.
  for (int block = 0; block < 4; ++block) {
    for (Record* r : {&taken, &half}) {
      for (int i = 0; i < 1024; ++i) {
        const int at = 1024 * block + i;
        r->in(1)[i] = (at >= 300 && at < 2048 + 200) || at >= 2048 + 900 ? 1.0f : 0.0f;
      }
      r->module->process(r->module, 1024);
    }
    for (int output : {1, 2})
      for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(half.out(output)[i], taken.out(output)[i]) << "block " << block << ", output " << output << ", frame " << i;
    for (int output : {3, 4})
      for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(half.out(output)[i], -7.0f) << "block " << block << ", output " << output << ", frame " << i;
  }
  // The glide moved outputs 2 and 4 of the modulator that writes them all.
  EXPECT_NE(taken.out(4)[0], taken.out(4)[1023]);
  const MultiSegmentEnvelope& b = half.object<MalletPitchModulator>()->core.envelopeB;
  EXPECT_EQ(b.current, -1);
  EXPECT_EQ(b.value, 0.0f);
}

// The pitches hold over each run of the gate; their nets say how far from
// frame 0: to the gate's edge where the key moved there, the whole block
// where it did not (a key read at a run's start holds over the run).
TEST(MalletVoiceRecords, PitchModulatorDeclaresHowFarItsPitchesHold) {
  struct Case {
    const char* name;
    int gateOn, gateOff;  // frames of the gate's run (high within)
    int keyChange;        // frame from which the key is 0.5 (else 0)
    int held;             // frames declared
  } cases[] = {
      {"note-on at 500 with its key", 500, 1024, 500, 500},
      {"held note", 0, 1024, 1024, 1024},
      {"note-off at 300", 0, 300, 1024, 1024},
      {"key moving inside a run", 0, 1024, 700, 1024},
      {"note-on at the last frame", 1023, 1024, 1023, 1023},
  };
  for (const Case& c : cases) {
    ModuleRig rig(create_mallet_pitch_modulator("44100 1024 p"));
    for (int i = 0; i < 1024; ++i) {
      rig.in(1)[i] = i >= c.gateOn && i < c.gateOff ? 1.0f : 0.0f;
      rig.in(2)[i] = i >= c.keyChange ? 0.5f : 0.0f;
    }
    rig.run(1024);
    for (int output : {1, 3}) {
      const int held = module_output_held(rig.module, output);
      EXPECT_EQ(held, c.held) << c.name << ", output " << output;
      for (int i = 1; i < held; ++i)
        ASSERT_EQ(rig.out(output)[i], rig.out(output)[0]) << c.name << ", output " << output << ", frame " << i;
    }
    // The same block again, its key held throughout: the pitches hold what
    // they held where they held throughout (their stamps stay, and they are
    // not written again), and move where the key moved.
    const unsigned stamp = module_output_stamp(rig.module, 1);
    std::fill(rig.in(2), rig.in(2) + 1024, rig.in(2)[1023]);
    rig.run(1024);
    EXPECT_EQ(module_output_stamp(rig.module, 1) != stamp, c.held < 1024 || c.keyChange < 1024) << c.name;
    // Written or kept from the block before, every frame is the key's pitch.
    for (int output : {1, 3})
      for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(rig.out(output)[i], rig.in(2)[1023]) << c.name << ", output " << output << ", frame " << i;
  }
}

// Outputs kept from the block before (a held pitch, a modulation whose
// envelope rests under a held modulation input) are the outputs written
// anew: every frame of every output is what a modulator whose blocks are
// scribbled over before each block gives, and what each block declares
// holds, through a glide that ends, gate
// runs inside blocks, an LFO that moves once, a modulation input that
// moves and then holds, and a value changed under held blocks.
TEST(MalletVoiceRecords, PitchModulatorKeptBlocksAreTheBlocksWrittenAnew) {
  // The inputs' writers declaring every block changed, or, as a voice's do,
  // a block that repeats the last unchanged; a value changed by a message
  // under held blocks (the base pitch of A, at block 21).
  for (bool unchangedDeclared : {false, true}) {
    SCOPED_TRACE(unchangedDeclared ? "repeated blocks declared unchanged" : "every block declared changed");
    ModuleRig kept(create_mallet_pitch_modulator("44100 1024 p"));
    ModuleRig fresh(create_mallet_pitch_modulator("44100 1024 p"));
    auto message = [&](int id, float value) {
      for (ModuleRig* rig : {&kept, &fresh}) {
        t_message m{};
        m.kind = MSG_VALUE;
        m.id = id;
        m.value.f = value;
        module_apply_message(rig->module, &m);
      }
    };
    message(mpm_pitch_env_amount_a, 2.0f);
    message(mpm_pitch_env_time_a, 0.01f);
    message(mpm_lfo_amount_b, 0.5f);
    message(mpm_base_pitch_b, 0.25f);
    constexpr int kFrames = 256;
    std::vector<float> before[6];
    for (int block = 0; block < 24; ++block) {
      if (block == 21)
        message(mpm_base_pitch_a, 0.125f);
      for (ModuleRig* rig : {&kept, &fresh}) {
        for (int i = 0; i < kFrames; ++i) {
          const int t = block * kFrames + i;
          rig->in(1)[i] = (t >= 300 && t < 2500) || t >= 4000 ? 1.0f : 0.0f;
          rig->in(2)[i] = t < 4000 ? 0.5f : -0.25f;
          rig->in(3)[i] = (block >= 6 && block < 8) || (block >= 11 && block < 13)
                              ? 0.001f * static_cast<float>(i % 7) : 0.0f;
          rig->in(5)[i] = block < 14 ? 0.0f : 0.75f;
        }
        for (int input = 1; input <= 5; ++input) {
          const std::vector<float> now(rig->in(input), rig->in(input) + kFrames);
          module_set_output_held(rig->source, input, leading_run(rig->in(input), kFrames),
                                 unchangedDeclared && now == before[input]);
          if (rig == &fresh)
            before[input] = now;
        }
      }
      for (int output = 1; output <= 4; ++output) {
        std::fill(fresh.out(output), fresh.out(output) + 1024, std::nanf(""));
        module_set_output_held(fresh.module, output, 0);
      }
      kept.run(kFrames);
      fresh.run(kFrames);
      for (int output = 1; output <= 4; ++output) {
        for (int i = 0; i < kFrames; ++i)
          ASSERT_EQ(std::memcmp(&kept.out(output)[i], &fresh.out(output)[i], sizeof(float)), 0)
              << "block " << block << ", output " << output << ", frame " << i;
        // What a block declares holds.
        EXPECT_LE(module_output_held(kept.module, output), leading_run(kept.out(output), kFrames))
            << "block " << block << ", output " << output;
      }
    }
  }
}

// A key still held after its glide has ended leaves the modulation at rest:
// from the second such block on it is kept, not written again, and the
// block in which the key is let go still gives zeros.
TEST(MalletVoiceRecords, PitchModulatorRestsUnderAKeyHeldPastItsGlide) {
  ModuleRig rig(create_mallet_pitch_modulator("44100 1024 p"));
  for (const auto& [id, value] : {std::pair<int, float>{mpm_pitch_env_amount_a, 2.0f},
                                  {mpm_pitch_env_time_a, 0.005f}}) {
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = id;
    m.value.f = value;
    module_apply_message(rig.module, &m);
  }
  std::fill(rig.in(2), rig.in(2) + 1024, 0.5f);
  unsigned stamps[4] = {};
  for (int block = 0; block < 4; ++block) {
    const float gate = block < 3 ? 1.0f : 0.0f;
    std::fill(rig.in(1), rig.in(1) + 1024, gate);
    for (int input = 1; input <= 5; ++input)  // the gate, the key, no modulation and no LFO
      module_set_output_held(rig.source, input, 1024);
    rig.run(1024);
    stamps[block] = module_output_stamp(rig.module, 2);
    if (block == 0) {
      EXPECT_GT(rig.out(2)[0], 1.0f);  // the glide starts at the strike
      continue;
    }
    for (int i = 0; i < 1024; ++i)
      ASSERT_EQ(rig.out(2)[i], 0.0f) << "block " << block << ", frame " << i;
    if (block < 3)
      EXPECT_EQ(module_output_held(rig.module, 2), 1024) << "block " << block;
  }
  EXPECT_EQ(stamps[2], stamps[1]);  // kept while the key is held
}

TEST(MalletVoiceRecords, MixerAndAdapter) {
  Record mixer(create_mallet_post_polyphony_mixer("44100 1024 x"));
  std::fill(mixer.in(3).begin(), mixer.in(3).end(), 1.0f);
  mixer.message(mpp_mallet_gain, 0.5f);
  mixer.module->process(mixer.module, 1024);
  EXPECT_EQ(mixer.out(1)[0], 0.0f);
  EXPECT_LT(mixer.out(2)[879], 0.5f);
  EXPECT_EQ(mixer.out(2)[881], 0.5f);
  mixer.message(mpp_mallet_gain, 0.25f);
  mixer.module->reset(mixer.module);
  mixer.module->process(mixer.module, 1);
  EXPECT_EQ(mixer.out(1)[0], 0.25f);

  Record adapter(createModule<Zelphar2VelocityAdapter>("44100 1024 a"));
  adapter.in(1)[0] = 0.75f;
  adapter.module->process(adapter.module, 1);
  EXPECT_EQ(adapter.out(1)[0], 0.5f);
}

// A mixer turned down to nothing (every gain at rest on 0) gives zeros and
// says so, writing them once however its inputs move; as a gain rises it
// mixes again from the next block, its ramp from 0, and declares nothing.
TEST(MalletVoiceRecords, AMixerTurnedDownToNothingDeclaresItsZeros) {
  ModuleRig rig(create_mallet_post_polyphony_mixer("44100 1024 x"));
  auto message = [&](int id, float value) {
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = id;
    m.value.f = value;
    module_apply_message(rig.module, &m);
  };
  message(mpp_resonator_gain, 0.0f);
  rig.module->reset(rig.module);
  for (int input = 1; input <= 4; ++input)
    for (int i = 0; i < 1024; ++i)
      rig.in(input)[i] = -0.25f * static_cast<float>(input) - 1e-3f * static_cast<float>(i);
  unsigned stamps[2] = {};
  for (int block = 0; block < 2; ++block) {
    rig.run(512);
    for (int output : {1, 2}) {
      EXPECT_EQ(module_output_held(rig.module, output), 512) << "block " << block;
      for (int i = 0; i < 512; ++i)
        ASSERT_EQ(std::signbit(rig.out(output)[i]) ? 1 : 0, 0) << "output " << output << ", frame " << i;
      for (int i = 0; i < 512; ++i)
        ASSERT_EQ(rig.out(output)[i], 0.0f) << "output " << output << ", frame " << i;
    }
    stamps[block] = module_output_stamp(rig.module, 1);
  }
  EXPECT_EQ(stamps[1], stamps[0]);  // the zeros kept, not written again
  message(mpp_noise_gain, 0.5f);
  rig.run(512);
  EXPECT_NE(module_output_stamp(rig.module, 1), stamps[1]);
  EXPECT_EQ(module_output_held(rig.module, 1), 0);
  EXPECT_EQ(rig.out(1)[0], 0.0f);  // the ramp's first frame, still at 0
  for (int i : {100, 511})
    EXPECT_NEAR(rig.out(1)[i], kvf_test::averaged_ramp(0, 0.5, 441, 441, i) * rig.in(4)[i], 1e-6) << i;
  EXPECT_EQ(rig.out(1)[511], rig.out(2)[511]);
}

// Blocks with gate changes, parameter messages and resets between them, as
// the audio thread runs them, allocate nothing.
TEST(MalletVoiceRecords, AudioWorkAllocatesNothing) {
  Record noise(create_mallet_noise_source("44100 1024 n"));
  Record pitch(create_mallet_pitch_modulator("44100 1024 p"));
  Record mixer(create_mallet_post_polyphony_mixer("44100 1024 x"));
  Record adapter(createModule<Zelphar2VelocityAdapter>("44100 1024 a"));
  Record mallet(create_kvf_mallet("44100 1024 k"));
  for (Record* r : {&noise, &pitch}) {
    for (int i = 0; i < 1024; ++i)
      r->in(1)[i] = (i / 100) % 2 == 0 ? 1.0f : 0.0f;
  }
  for (int i = 0; i < 1024; i += 64)
    mallet.in(1)[i] = 1.0f;
  const long before = g_news.load();
  for (int block = 0; block < 8; ++block) {
    noise.message(mns_filter_type, static_cast<float>(block % 6));
    noise.message(mns_attack, 0.01f * static_cast<float>(block));
    noise.message(mns_on_off, block == 5 ? 0.0f : 1.0f);
    pitch.message(mpm_pitch_env_time_a, 0.001f * static_cast<float>(block));
    mixer.message(mpp_noise_gain, 0.1f * static_cast<float>(block));
    t_message strike{};
    strike.kind = MSG_POSITION_INT;
    strike.id = 12;
    strike.value.i = 1;
    mallet.module->set_value(mallet.module, &strike);
    for (Record* r : {&noise, &pitch, &mixer, &adapter, &mallet})
      r->module->process(r->module, 1024);
    if (block == 3)
      for (Record* r : {&noise, &pitch, &mixer, &adapter, &mallet})
        r->module->reset(r->module);
  }
  EXPECT_EQ(g_news.load() - before, 0);
}

}  // namespace
