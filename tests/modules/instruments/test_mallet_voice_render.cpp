// One voice of the mallet instrument against its recorded output: the
// mallet strikes, the noise exciter adds its burst and passes the force on,
// the resonator rings and is damped, and a mixer sums two of the signals,
// each module built through its creator and wired as the product's graph
// wires it. The passage: a strike, a strike again at the same key, a strike
// at another key with a glide of the body's pitch, and releases between, in
// blocks of 256 frames. Each signal must stay within 1e-6 relative RMS of
// the recording (tests/data/mallet_voice_render.f32, little-endian floats,
// the signals one after another in the order of kSignals).
// KVF_RECORD_REFERENCE=FILE writes the file from the build under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/analog/mixer_modules.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "modules/modal/kvf_resonator_module.h"
#include "platform/random15.h"
#include "tests/support/every_target.h"
#include "tests/support/recorded_render.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kVoiceFrames = 9216;
constexpr int kVoiceBlock = 256;
const char* const kSignals[] = {"mallet", "noise", "resonator left", "resonator right", "sum",
                                "noise alone"};
constexpr int kSignalCount = 6;

// A module with buffers of its own for every port, freed on scope exit.
struct Part {
  t_module* module;
  std::vector<std::vector<float>> ports;

  explicit Part(t_module* m) : module(m) {
    if (!module)
      return;
    const int n = module->n_inputs + module->n_outputs;
    ports.assign(static_cast<size_t>(n), std::vector<float>(kVoiceFrames, 0.0f));
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(n), sizeof(t_buffer_entry)));
  }
  ~Part() {
    if (module)
      module_free_tree(module);
  }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // Inputs left unconnected (no buffer), by number.
  std::set<int> unconnected;

  std::vector<float>& in(int i) { return ports[static_cast<size_t>(i - 1)]; }
  std::vector<float>& out(int i) { return ports[static_cast<size_t>(module->n_inputs + i - 1)]; }
  void run(int start, int frames) {
    for (size_t i = 0; i < ports.size(); ++i)
      module->buffers[i].data = unconnected.count(static_cast<int>(i) + 1) ? nullptr : ports[i].data() + start;
    module->process(module, frames);
  }
};

std::vector<float> render_voice() {
  kvf_srand(4242);
  Part mallet(create_kvf_mallet("44100 1024 mallet"));
  Part noise(create_mallet_noise_source("44100 1024 noise"));
  // A second noise exciter with nothing to pass through: its noise alone.
  Part alone(create_mallet_noise_source("44100 1024 alone"));
  Part resonator(create_kvf_resonator("44100 1024 resonator"));
  Part sum(create_plus("44100 1024 2 sum"));
  // The side weight (input 10) left unconnected: output 2 is output 1, as
  // recorded (the graph's spread by key weighs it).
  resonator.unconnected.insert(10);
  if (!mallet.module || !noise.module || !alone.module || !resonator.module || !sum.module)
    return {};

  // The mallet takes controller positions: strength, velocity share,
  // stiffness and noise amount near the parameter set's defaults.
  const int positions[][2] = {{1, 85}, {2, 85}, {3, 85}, {7, 64}};
  for (const auto& p : positions) {
    t_message m = test_message(MSG_POSITION_INT, p[0], static_cast<float>(p[1]));
    mallet.module->set_value(mallet.module, &m);
  }
  // The noise exciters as the graph sets them, with the parameter set's
  // level and decay.
  const float settings[][2] = {{mns_env_type, 1},         {mns_delay, 0},        {mns_attack, 0.001f},
                               {mns_hold, 0.002f},        {mns_decay, 0.05f},    {mns_filter_type, 3},
                               {mns_filter_cutoff, 2000}, {mns_filter_q, 2},     {mns_filter_pitch_mod, 1},
                               {mns_volume_vel_mod, 1},   {mns_volume, 0.05f}};
  for (Part* part : {&noise, &alone}) {
    MalletNoiseSource* n = class_module_object<MalletNoiseSource>(part->module);
    for (const auto& s : settings) {
      const int id = static_cast<int>(s[0]);
      n->core.parameter(id)->setValue(s[1]);
      part->module->changed(part->module, id, 1);
    }
    n->core.setNoiseSeed(part == &noise ? 987654321u : 12345u);
  }
  // The resonator's 17 modes, the parameter set's decay, damping, tone and
  // position on side A.
  KvfResonatorParameters& p = kvf_resonator_data(resonator.module)->params;
  auto load = [&](Parameter& parameter, float value) {
    parameter.setValue(value);
    resonator.module->changed(resonator.module, parameter.getId(), 1);
  };
  load(p.side[0].quality, 1);
  load(p.side[0].decay, 1.0f);
  load(p.side[0].decay0_damped, 0.1f);
  load(p.side[0].tone, -1.0f);
  load(p.side[0].exci_x, 0.29f);

  // Gate, pitch (octaves from middle C) and velocity (-1 .. 1) of the note.
  std::vector<float> gate(kVoiceFrames, 0.0f), pitch(kVoiceFrames), velocity(kVoiceFrames), glide(kVoiceFrames, 0.0f);
  for (int i = 0; i < kVoiceFrames; ++i) {
    gate[i] = (i >= 100 && i < 2500) || (i >= 3000 && i < 4200) || (i >= 5600 && i < 8000) ? 1.0f : 0.0f;
    pitch[i] = i < 5000 ? -0.75f : 0.25f;
    velocity[i] = i < 2800 ? 0.4f : i < 5000 ? -0.3f : 0.9f;
    if (i >= 6000 && i < 7000)
      glide[i] = 0.02f * std::sin(0.01f * static_cast<float>(i - 6000));
  }
  for (int start = 0; start < kVoiceFrames; start += kVoiceBlock) {
    for (int i = start; i < start + kVoiceBlock; ++i) {
      mallet.in(1)[i] = gate[i];
      mallet.in(2)[i] = velocity[i];
    }
    mallet.run(start, kVoiceBlock);
    for (int i = start; i < start + kVoiceBlock; ++i) {
      noise.in(1)[i] = gate[i];
      noise.in(2)[i] = pitch[i];
      noise.in(3)[i] = velocity[i];
      noise.in(5)[i] = mallet.out(1)[i];
    }
    noise.run(start, kVoiceBlock);
    for (int i = start; i < start + kVoiceBlock; ++i) {
      alone.in(1)[i] = gate[i];
      alone.in(2)[i] = pitch[i];
      alone.in(3)[i] = velocity[i];
    }
    alone.run(start, kVoiceBlock);
    for (int i = start; i < start + kVoiceBlock; ++i) {
      resonator.in(1)[i] = gate[i];
      resonator.in(2)[i] = noise.out(1)[i];
      resonator.in(3)[i] = pitch[i];
      resonator.in(4)[i] = glide[i];
      resonator.in(5)[i] = velocity[i];
      resonator.in(6)[i] = pitch[i] + 1.0f;
      resonator.in(8)[i] = velocity[i];
    }
    resonator.run(start, kVoiceBlock);
    for (int i = start; i < start + kVoiceBlock; ++i) {
      sum.in(1)[i] = resonator.out(1)[i];
      sum.in(2)[i] = mallet.out(1)[i];
    }
    sum.run(start, kVoiceBlock);
  }
  std::vector<float> all;
  for (const std::vector<float>* s : {&mallet.out(1), &noise.out(1), &resonator.out(1), &resonator.out(2), &sum.out(1),
                                   &alone.out(1)})
    all.insert(all.end(), s->begin(), s->end());
  return all;
}

void expect_recorded_signals(const std::string& target) {
  const std::vector<float> all = render_voice();
  ASSERT_EQ(all.size(), static_cast<size_t>(kSignalCount * kVoiceFrames));
  std::vector<float> want;
  if (!read_recorded_render(all, "tests/data/mallet_voice_render.f32", &want))
    GTEST_SKIP() << "recorded";
  ASSERT_FALSE(::testing::Test::HasFailure());
  double worst = 0;
  for (int c = 0; c < kSignalCount; ++c) {
    for (int i = 0; i < kVoiceFrames; ++i)
      ASSERT_TRUE(std::isfinite(all[c * kVoiceFrames + i])) << kSignals[c] << " at " << i;
    const size_t from = static_cast<size_t>(c) * kVoiceFrames;
    const RecordedDifference d = recorded_difference(all, want, from, from + kVoiceFrames);
    ASSERT_GT(d.energy, 0.0) << kSignals[c];
    EXPECT_LE(d.relative, 1e-6) << kSignals[c] << ": " << d.relative;
    worst = std::max(worst, d.relative);
  }
  std::printf("%s: the largest relative difference %.3g\n", target.c_str(), worst);
}

// On every instruction set this processor runs.
TEST(MalletVoiceRender, StaysWithinAMillionthOfTheRecording) { on_every_target(expect_recorded_signals); }

}  // namespace
