// multi_effect in the catalogue and in a scripted graph: the chosen effect
// sounds sample for sample like its module run alone with the same preset,
// and an effect chosen again starts from silence.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/classes/effect_eq_3.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/distortion.h"
#include "modules/effects/qd_sync_chorus.h"
#include "modules/midi/transport.h"
#include "modules/effects/reverberation.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "plugin/multi_effect.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using namespace vo_test;

namespace {

TEST(CatalogueMultiEffect, EntryAfterTheAutoWah) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_EQ(at("auto_wah") + 1, at("multi_effect"));
  EXPECT_EQ(at("multi_effect") + 1, at("guitar_amplifier"));
  catalogue_test::expectEntry(repository.get(),
                              {"multi_effect", "Multi Effect", create_multi_effect, {65535, 1, 2, 3, 4, 5},
                               {"Left Audio Input", "Right Audio Input"},
                               {"Left Audio Output", "Right Audio Output"}, ""});
  const KVFModuleTypeUse* type = repository->getModuleType("multi_effect");
  EXPECT_STREQ(type->getHelp(), "{{\\b Multi Effect} \\par TODO \\par} ");
  const char* texts[][2] = {{"On/off", "On/off"},
                            {"Effect Type", "Choose the effect"},
                            {"Sync", "Set the synchronization rate"},
                            {"Param 1", "First effect parameter"},
                            {"Param 2", "Second effect parameter"},
                            {"Param 3", "Third effect parameter"}};
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_STREQ(type->getMessage(i)->getName(), texts[i][0]);
    EXPECT_STREQ(type->getMessage(i)->getText(), texts[i][1]);
  }
  // What only the chain creates is offered to no script: the equaliser, and
  // the delay's creator that takes memory addresses in its line.
  registerExtraModuleTypes(repository.get());
  EXPECT_EQ(repository->getModuleType("effect_eq_3"), nullptr);
  ASSERT_GT(repository->getModuleTypeCount(), 0);
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* t = repository->getModuleTypeAt(static_cast<unsigned>(i));
    EXPECT_NE(t->getCreator(), create_sync_ping_pong_delay_multi_effect) << t->getTypeId();
    EXPECT_NE(t->getCreator(), create_effect_eq_3) << t->getTypeId();
  }
}

// Uniform noise in -1..1 from a linear congruential generator.
std::vector<float> noise(size_t frames, unsigned seed) {
  std::vector<float> v(frames);
  for (float& x : v) {
    seed = seed * 214013u + 2531011u;
    x = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
  return v;
}

// A module alone as the slot leaves it: its preset loaded, its three knob
// parameters sent back the control positions the preset gave them (the
// knobs rest at 0), then reset.
void prepare_alone(t_module* m, const char* preset, std::initializer_list<int> knobIds) {
  std::istringstream in(preset);
  m->save_flag = 1; // the state reader passes unsaved modules by
  module_load_state(m, &in);
  for (int id : knobIds) {
    t_message answer{};
    ASSERT_EQ(m->get_value(m, id, &answer), 0);
    const float position = answer.kind == MSG_POSITION_INT ? static_cast<float>(answer.value.i) : answer.value.f;
    t_message message = test_message(MSG_POSITION_FLOAT, id, position);
    m->set_value(m, &message);
  }
  m->reset(m);
}

class MultiEffectGraph : public CatalogueGraph {
protected:
  void buildSlot(int effect) {
    build("g.add('in', 'stereo_audio_in')\n"
          "g.add('fx', 'multi_effect')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.setOldSchoolValue('fx', 1, " + std::to_string(effect) + ")\n"
          "g.connect('in', 1, 'fx', 1)\n"
          "g.connect('in', 2, 'fx', 2)\n"
          "g.connect('fx', 1, 'out', 1)\n"
          "g.connect('fx', 2, 'out', 2)\n");
    ASSERT_NE(module("fx"), nullptr);
  }

  // One host block of the given input.
  void play(const float* l, const float* r, int frames) {
    std::vector<float> a(l, l + frames), b(r, r + frames);
    float* inputs[2] = {a.data(), b.data()};
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, inputs, outputs, frames, 2, 2, nullptr);
  }

  void choose(int effect) {
    t_message message = test_message(MSG_POSITION_INT, 1, static_cast<float>(effect));
    module("fx")->set_value(module("fx"), &message);
  }
};

const char kClubReverb[] =
    "reverberator ReverbClub version 1\n{\n decay 1.60371\n cutoff 0.187834\n diffusion -0.390787\n"
    " size 0.377953\n size_ratio 1\n low_freq_cutoff 61.0036\n mix 0.346317\n bypass 0\n}\n";
const char kDisto[] =
    "distortion Disto version 1\n{\n on_off 1\n drive 2.79574\n tone 1\n level 0.431645\n"
    " distortion_type 6\n bank 0\n}\n";

// "Club Reverb" (stereo, one module) and "Distortion" (one voice a channel)
// against their modules alone with the same preset and input.
TEST_F(MultiEffectGraph, ChosenEffectSoundsLikeItsModuleAlone) {
  const std::vector<float> l = noise(8 * 1024, 5), r = noise(8 * 1024, 77);
  {
    SCOPED_TRACE("Club Reverb");
    buildSlot(22);
    ModuleRig alone(create_reverberator("44100 1024 ClubReverb"));
    prepare_alone(alone.module, kClubReverb, {6, 2, 4});
    for (int b = 0; b < 8; ++b) {
      play(&l[b * 1024], &r[b * 1024], 1024);
      std::copy(&l[b * 1024], &l[b * 1024] + 1024, alone.in(1));
      std::copy(&r[b * 1024], &r[b * 1024] + 1024, alone.in(2));
      alone.run(1024);
      for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(left[i], alone.out(1)[i]) << b << ' ' << i;
        ASSERT_EQ(right[i], alone.out(2)[i]) << b << ' ' << i;
      }
    }
  }
  {
    SCOPED_TRACE("Distortion");
    buildSlot(12);
    ModuleRig aloneL(create_distortion("44100 1024 Disto")), aloneR(create_distortion("44100 1024 Disto"));
    prepare_alone(aloneL.module, kDisto, {1, 2, 3});
    prepare_alone(aloneR.module, kDisto, {1, 2, 3});
    double energy = 0.0;
    for (int b = 0; b < 4; ++b) {
      play(&l[b * 1024], &r[b * 1024], 1024);
      std::copy(&l[b * 1024], &l[b * 1024] + 1024, aloneL.in(1));
      std::copy(&r[b * 1024], &r[b * 1024] + 1024, aloneR.in(1));
      aloneL.run(1024);
      aloneR.run(1024);
      for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(left[i], aloneL.out(1)[i]) << b << ' ' << i;
        ASSERT_EQ(right[i], aloneR.out(1)[i]) << b << ' ' << i;
        energy += static_cast<double>(left[i]) * left[i];
      }
    }
    EXPECT_GT(energy, 100.0);
  }
}

// "Chorus (Stereo)": a clocked effect, against the chorus module and a
// transport alone with the chain's presets, the transport's first output on
// the chorus's clock input.
TEST_F(MultiEffectGraph, ClockedEffectSoundsLikeItsModuleAlone) {
  buildSlot(1);
  ModuleRig clock(create_transport("44100 1024 Clock"));
  ModuleRig chorus(create_qd_sync_chorus("44100 1024 ChorusStereo"));
  prepare_alone(clock.module, multi_effect_preset_clock(), {});
  prepare_alone(chorus.module, multi_effect_preset(1), {17, 20, 10, 4});
  const std::vector<float> l = noise(6 * 1024, 8), r = noise(6 * 1024, 9);
  int changed = 0;
  for (int b = 0; b < 6; ++b) {
    play(&l[b * 1024], &r[b * 1024], 1024);
    clock.run(1024);
    std::copy(clock.out(1), clock.out(1) + 1024, chorus.in(1));
    std::copy(&l[b * 1024], &l[b * 1024] + 1024, chorus.in(2));
    std::copy(&r[b * 1024], &r[b * 1024] + 1024, chorus.in(3));
    chorus.run(1024);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(left[i], chorus.out(1)[i]) << b << ' ' << i;
      ASSERT_EQ(right[i], chorus.out(2)[i]) << b << ' ' << i;
      changed += std::fabs(left[i] - l[b * 1024 + i]) > 1e-3f;
    }
  }
  EXPECT_GT(changed, 3000) << "the chorus is heard";
}

// A reverb's tail rings on while it plays; chosen again after another
// effect, it starts from silence.
TEST_F(MultiEffectGraph, EffectChosenAgainStartsFromSilence) {
  buildSlot(22);
  const std::vector<float> l = noise(4096, 1), r = noise(4096, 2);
  for (int b = 0; b < 4; ++b) play(&l[b * 1024], &r[b * 1024], 1024);
  const std::vector<float> quiet(1024, 0.0f);
  play(quiet.data(), quiet.data(), 1024);
  float tail = 0.0f;
  for (float y : left) tail = std::max(tail, std::fabs(y));
  EXPECT_GT(tail, 1e-3f) << "the reverb rings on";

  choose(23);
  play(quiet.data(), quiet.data(), 1024);
  choose(22);
  play(quiet.data(), quiet.data(), 1024);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(left[i], 0.0f) << i;
    ASSERT_EQ(right[i], 0.0f) << i;
  }
}

}  // namespace
