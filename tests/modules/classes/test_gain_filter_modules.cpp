// wendry_gain, wendry_filter, pellow2_low_cut and pellow_slow_rms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gate_envelopes.h"
#include "modules/classes/gain_filter_modules.h"
#include "tests/modules/classes/class_module_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using class_test::load;
using modal_test::py;
using modal_test::python_numbers;

namespace {

void position_message(t_module* m, int id, float position) {
  t_message msg = test_message(MSG_POSITION_FLOAT, id, position);
  m->set_value(m, &msg);
}

std::string biquad(const SmoothedBiquad& s) {
  return "([" + py(s.b0.value) + ", " + py(s.b1.value) + ", " + py(s.b2.value) + "], [" +
         py(s.a0.value) + ", " + py(s.a1.value) + ", " + py(s.a2.value) + "])";
}

// |H| of the sections in series against the textbook designs (Q, Hz), at a
// few frequencies: the largest relative difference.
double worst_against_cookbook(const std::vector<const SmoothedBiquad*>& sections,
                              const std::string& designs, double rate) {
  std::string ours = "[";
  for (const SmoothedBiquad* s : sections)
    ours += biquad(*s) + ", ";
  ours += "]";
  const std::vector<double> r = python_numbers(
      "import math, numpy as np, scipy.signal as ss\n"
      "fs = " + py(rate) + "\n"
      "def lp(f, q):\n"
      "    w = 2 * math.pi * f / fs; c = math.cos(w); a = math.sin(w) / (2 * q)\n"
      "    return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + a, -2 * c, 1 - a]\n"
      "def hp(f, q):\n"
      "    w = 2 * math.pi * f / fs; c = math.cos(w); a = math.sin(w) / (2 * q)\n"
      "    return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + a, -2 * c, 1 - a]\n"
      "ws = np.array([5, 16, 40, 200, 500, 1000, 2000, 5000, 15000]) * 2 * math.pi / fs\n"
      "def response(sections):\n"
      "    h = np.ones(len(ws), dtype=complex)\n"
      "    for b, a in sections: h = h * ss.freqz(b, a, worN=ws)[1]\n"
      "    return np.abs(h)\n"
      "mine = response(" + ours + "); want = response(" + designs + ")\n"
      "print(np.max(np.abs(mine - want) / np.maximum(want, 1e-6)))\n");
  return r.size() == 1 ? r[0] : 1e9;
}

// The four types and the three envelopes are rows 7, 9, 20, 23, 51, 54 and
// 55 of the extra module types.
TEST(GainFilterModules, ExtraModuleTypeRows) {
  CTypeRepository repository;
  registerExtraModuleTypes(&repository);
  const struct {
    const char* id;
    t_module_creator creator;
    int inputs, outputs;
  } cases[] = {{"wendry_filter", create_wendry_filter, 1, 1},
               {"wendry_gain", &createModule<WendryGain>, 1, 1},
               {"pellow2_low_cut", &createModule<Pellow2LowCut>, 1, 1},
               {"pellow_slow_rms", &createModule<PellowSlowRms>, 1, 0},
               {"vlo2_filter_env", create_vlo2_filter_env, 2, 2},
               {"direct_delay_fade_envelope", create_direct_delay_fade_envelope, 11, 11},
               {"qd_vadsr2", create_qd_vadsr2, 2, 3}};
  for (const auto& c : cases) {
    const KVFModuleTypeUse* t = repository.getModuleType(c.id);
    ASSERT_NE(t, nullptr) << c.id;
    EXPECT_EQ(t->getCreator(), c.creator) << c.id;
    EXPECT_EQ(t->getInputCount(), c.inputs);
    EXPECT_EQ(t->getOutputCount(), c.outputs);
    t_module* m = t->createInstance("48000 1024 x");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, c.id);
    EXPECT_EQ(m->n_inputs, c.inputs);
    EXPECT_EQ(m->n_outputs, c.outputs);
    module_free_tree(m);
  }
}

// ------------------------------------------------------------------ WendryGain

TEST(WendryGain, ExponentialLawAndTenMillisecondGlide) {
  ModuleRig rig(createModule<WendryGain>("44100 1024 g"));
  WendryGain* g = class_module_object<WendryGain>(rig.module);
  EXPECT_EQ(g->gain.getSmoothVar(0)->steps, 441);
  rig.fill(1, 1.0f);
  rig.run(16);
  EXPECT_EQ(rig.out(1)[15], 1.0f); // the default, at rest
  // The exponential law from -15 dB to +15 dB; the default 1 (0 dB) lies at
  // position 63.5, so position 64 is min x ratio^(64/127).
  const double ratio = 5.62341 / 0.177828;
  const struct {
    float position;
    double gain;
  } cases[] = {{0, 0.177828}, {127, 5.62341}, {64, 0.177828 * std::pow(ratio, 64.0 / 127)},
               {63.5f, 1.0}};
  for (const auto& c : cases) {
    position_message(rig.module, 1, c.position);
    EXPECT_NEAR(g->gain.getSmoothVar(0)->target, c.gain, 2e-5 * c.gain) << c.position;
  }
  position_message(rig.module, 1, 127);
  rig.module->reset(rig.module); // snaps to the target
  position_message(rig.module, 1, 0);
  rig.run(1024);
  const float* out = rig.out(1);
  const double step = (0.177828 - 5.62341) / 441;
  for (int i = 0; i < 441; ++i)
    ASSERT_NEAR(out[i], 5.62341 + step * i, 1e-4) << i;
  EXPECT_FLOAT_EQ(out[441], 0.177828f);
}

// -------------------------------------------------------------- WendryFilter

TEST(WendryFilter, BandEdgesMatchTheCookbookDesigns) {
  const struct {
    const char* state;
    const char* designs;
  } cases[] = {
      {"bandwidth 2", "[lp(2000, 0.707), hp(500, 0.707)]"},
      {"mid_freq 18000\nbandwidth 1", "[lp(18000, 0.707), hp(18000 / 2 ** 0.5, 0.707)]"},
      {"mid_freq 60\nbandwidth 3", "[lp(60 * 2 ** 1.5, 0.707), hp(50, 0.707)]"},
  };
  for (const auto& c : cases) {
    t_module* m = createModule<WendryFilter>("44100 1024 f");
    ModuleRig rig(m);
    load(m, c.state); // a state text sets the sections at once
    WendryFilter* f = class_module_object<WendryFilter>(m);
    EXPECT_EQ(f->lowPass().b0.remaining, 0);
    // 2^(b/2) by the fast polynomial: within 0.08 % of the exact edges.
    EXPECT_LT(worst_against_cookbook({&f->lowPass(), &f->highPass()}, c.designs, 44100), 0.01)
        << c.state;
  }
}

TEST(WendryFilter, SwitchingFadesByMessageAndJumpsByState) {
  ModuleRig rig(createModule<WendryFilter>("44100 1024 f"));
  WendryFilter* f = class_module_object<WendryFilter>(rig.module);
  std::vector<float> x(1024);
  for (int i = 0; i < 1024; ++i)
    x[static_cast<size_t>(i)] = std::sin(0.37f * static_cast<float>(i));
  std::copy(x.begin(), x.end(), rig.in(1));
  rig.run(1024);
  EXPECT_NE(rig.out(1)[1000], x[1000]); // filtered
  position_message(rig.module, 65535, 0);
  EXPECT_TRUE(f->fading);
  EXPECT_EQ(f->wet.remaining, 441);
  rig.run(1024);
  EXPECT_FALSE(f->fading);
  for (int i = 441; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], x[static_cast<size_t>(i)]) << i;
  rig.run(1024); // off: a bit-exact copy
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], x[static_cast<size_t>(i)]) << i;
  position_message(rig.module, 65535, 0); // already off: nothing starts
  EXPECT_FALSE(f->fading);
  position_message(rig.module, 65535, 1);
  EXPECT_TRUE(f->fading);
  EXPECT_TRUE(f->on);
  load(rig.module, "on_off 0"); // a state text switches at once
  EXPECT_FALSE(f->fading);
  EXPECT_FALSE(f->on);
  EXPECT_EQ(f->wet.value, 0.0f);
  load(rig.module, "on_off 1");
  EXPECT_EQ(f->wet.value, 1.0f);
  EXPECT_TRUE(f->on);
}

// ------------------------------------------------------------- Pellow2LowCut

TEST(Pellow2LowCut, FourSectionsAtTheCornerWithTheDesignsLimits) {
  // Near the floor, 1 - cos w in single precision keeps few digits, and four
  // sections in series add up the error of each.
  const struct {
    float hz;
    const char* designs; // as the cookbook high-pass at that frequency
    double tolerance;
  } cases[] = {
      {16, "[hp(16, 0.82)] * 4", 0.05},
      {5, "[hp(0.0003 * 44100, 0.82)] * 4", 0.1}, // the 0.0006 pi floor, about 13.2 Hz
      {2000, "[hp(2000, 0.82)] * 4", 1e-3},
  };
  for (const auto& c : cases) {
    ModuleRig rig(createModule<Pellow2LowCut>("44100 1024 l"));
    load(rig.module, "low_cut " + py(c.hz));
    Pellow2LowCut* l = class_module_object<Pellow2LowCut>(rig.module);
    std::vector<const SmoothedBiquad*> sections;
    for (const SmoothedBiquad& s : l->sections) {
      EXPECT_EQ(s.a1.remaining, 0); // loaded: at once
      sections.push_back(&s);
    }
    EXPECT_LT(worst_against_cookbook(sections, c.designs, 44100), c.tolerance) << c.hz;
  }
  // Above 0.45 x rate: the 0.9 pi constants.
  ModuleRig rig(createModule<Pellow2LowCut>("44100 1024 l"));
  load(rig.module, "low_cut 21000");
  for (const SmoothedBiquad& s : class_module_object<Pellow2LowCut>(rig.module)->sections) {
    EXPECT_FLOAT_EQ(s.a0.value, 1.188425f);
    EXPECT_FLOAT_EQ(s.a2.value, 0.811575f);
  }
}

// At rest and gliding, the module's output is the four sections' filter()
// sample by sample.
TEST(Pellow2LowCut, BlocksEqualTheSectionsSampleBySample) {
  ModuleRig rig(createModule<Pellow2LowCut>("44100 1024 l"));
  Pellow2LowCut* l = class_module_object<Pellow2LowCut>(rig.module);
  for (int i = 0; i < 1024; ++i)
    rig.in(1)[i] = std::sin(0.05f * static_cast<float>(i)) + 0.3f;
  for (float corner : {16.0f, 300.0f}) { // at rest, then gliding
    position_message(rig.module, 1, corner);
    SmoothedBiquad copies[4] = {l->sections[0], l->sections[1], l->sections[2], l->sections[3]};
    rig.run(1024);
    for (int i = 0; i < 1024; ++i) {
      float y = rig.in(1)[i];
      for (SmoothedBiquad& s : copies)
        y = s.filter(y);
      ASSERT_EQ(rig.out(1)[i], y) << corner << " " << i;
    }
  }
}

TEST(Pellow2LowCut, MessagesGlideOverThirtySamples) {
  ModuleRig rig(createModule<Pellow2LowCut>("44100 1024 l"));
  Pellow2LowCut* l = class_module_object<Pellow2LowCut>(rig.module);
  EXPECT_EQ(l->lowCut.value, 16.0f);
  EXPECT_EQ(l->sections[3].b0.remaining, 0); // created at once
  position_message(rig.module, 1, 100); // a direct parameter: the position is the value
  EXPECT_EQ(l->lowCut.value, 100.0f);
  rig.run(29);
  EXPECT_EQ(l->sections[0].b0.remaining, 1);
  rig.run(1);
  for (const SmoothedBiquad& s : l->sections)
    EXPECT_EQ(s.b0.value, s.b0.target);
  // Silence in: the output stays finite and tiny whatever the corner.
  for (float hz : {1e-9f, 1e30f, NAN}) {
    position_message(rig.module, 1, hz);
    rig.fill(1, 0.0f);
    rig.run(256);
    EXPECT_TRUE(std::isfinite(rig.out(1)[255]));
  }
}

// ------------------------------------------------------------- PellowSlowRms

TEST(PellowSlowRms, SlowOnePoleThatKeepsItsMaximum) {
  ModuleRig rig(createModule<PellowSlowRms>("44100 1024 r"));
  PellowSlowRms* r = class_module_object<PellowSlowRms>(rig.module);
  EXPECT_FLOAT_EQ(r->coefficient, 0.31415927f / 44100);
  // A constant 1 for about one time constant (1/c = 140,374 samples, 3.18 s).
  rig.fill(1, 1.0f);
  const int blocks = 137;
  for (int b = 0; b < blocks; ++b)
    rig.run(1024);
  const double c = static_cast<double>(r->coefficient);
  EXPECT_NEAR(r->level, 1.0 - std::pow(1.0 - c, blocks * 1024), 2e-4);
  EXPECT_NEAR(r->level, 1.0 - std::exp(-1.0), 0.01);
  EXPECT_EQ(r->maximum, r->level);
  const float top = r->maximum;
  rig.fill(1, 0.0f);
  rig.run(1024);
  EXPECT_LT(r->level, top);
  EXPECT_EQ(r->maximum, top); // never falls
  rig.module->reset(rig.module);
  EXPECT_EQ(r->maximum, 0.0f);
  EXPECT_EQ(r->level, 0.0f);
}

}  // namespace
