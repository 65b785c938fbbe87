// mixer_with_gain_3/4, scaler_module, res_mixer and res_2_input_mod.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modular/module_helpers.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gain_mixers.h"
#include "tests/support/held_blocks.h"
#include "tests/support/module_rig.h"

namespace {

// Each test builds a module from a text line that starts with sample rate and block size, writes
// its inputs through a ModuleRig, runs a number of frames and compares the output buffers, mostly
// bit for bit. Inputs and gains are often binary fractions, so that exact comparison holds. A gain
// set with setValue is only a target: the output glides towards it during run, unless reset or
// snap lands it first. This first test holds a bare module without a rig, so it frees the module
// itself.
TEST(MixerWithGain, GainsAreRegisteredInIdOrder) {
  t_module* r = createModule<MixerWithGain4>("44100 1024 mix");
  ASSERT_EQ(r->parameters->count, 4);
  int id = 1;
  for (t_parameter_node* n = r->parameters->first; n; n = n->next, ++id) {
    EXPECT_EQ(n->parameter->getId(), id);
    EXPECT_EQ(std::string(n->parameter->getName()), "Gain" + std::to_string(id));
    EXPECT_EQ(n->flags, 0);
    EXPECT_EQ(n->parameter->getValue(), 1.0f);
  }
  EXPECT_EQ(r->n_inputs, 4);
  EXPECT_EQ(r->n_outputs, 1);
  module_free_tree(r);
}

TEST(MixerWithGain, SumsInExtendedPrecision) {
  ModuleRig rig(createModule<MixerWithGain3>("44100 1024 mix"));
  // Summed in single precision in this order, 1e8 + 1 would lose the 1.
  rig.fill(2, 1e8f);
  // Floats near 1e8 lie 8 apart, so a float sum 1 + 1e8 rounds back to 1e8, and adding -1e8 would
  // then leave 0 instead of 1.
  rig.fill(1, 1.0f);
  rig.fill(3, -1e8f);
  rig.run(4);
  EXPECT_EQ(rig.out(1)[0], 1.0f);

  ModuleRig four(createModule<MixerWithGain4>("44100 1024 mix"));
  four.fill(1, 0.5f);
  four.fill(2, 0.25f);
  four.fill(3, 0.125f);
  four.fill(4, 2.0f);
  four.run(4);
  EXPECT_EQ(four.out(1)[3], 2.875f);
}

TEST(MixerWithGain, AGainGlidesToItsTargetInTenMilliseconds) {
  ModuleRig rig(createModule<MixerWithGain3>("48000 1024 mix"));
  MixerWithGain3* m = class_module_object<MixerWithGain3>(rig.module);
  rig.fill(1, 1.0f);
  rig.fill(2, 0.0f);
  rig.fill(3, 0.0f);
  // Inputs 2 and 3 are silent and input 1 is 1, so the output is the first gain itself. At 48000
  // Hz the glide takes 480 frames: frame 0 still has gain 1, frame 479 has 1/480, and frame 480 is
  // exactly 0.
  m->gains[0].setValue(0.0f);
  rig.run(1024);
  for (int i = 0; i < 480; ++i)
    ASSERT_NEAR(rig.out(1)[i], 1.0f - static_cast<float>(i) / 480.0f, 2e-5f) << i;
  EXPECT_GT(rig.out(1)[479], 0.0f);
  EXPECT_EQ(rig.out(1)[480], 0.0f);
  EXPECT_EQ(m->gains[0].smooth.remaining, 0);

  m->gains[1].setValue(3.0f);
  // The reset lands the second gain at once; without it frame 0 would still be scaled by the old
  // gain 1. The first gain rests at 0, so only input 2 is heard: 1 x 3 = 3.
  rig.module->reset(rig.module);
  rig.fill(2, 1.0f);
  rig.run(2);
  EXPECT_EQ(rig.out(1)[0], 3.0f);
}

TEST(ScalerModule, ReadsOffsetAndScaleFromTheLine) {
  ModuleRig rig(createModule<ScalerModule>("44100 1024 1 0.5 sc"));
  EXPECT_STREQ(rig.module->name, "sc");
  // The offset is added before scaling: (-1 + 1) x 0.5 = 0, (1 + 1) x 0.5 = 1 and (3 + 1) x 0.5 =
  // 2.
  rig.in(1)[0] = -1.0f;
  rig.in(1)[1] = 1.0f;
  rig.in(1)[2] = 3.0f;
  rig.run(3);
  EXPECT_EQ(rig.out(1)[0], 0.0f);
  EXPECT_EQ(rig.out(1)[1], 1.0f);
  EXPECT_EQ(rig.out(1)[2], 2.0f);

  ModuleRig bare(createModule<ScalerModule>("44100 1024"));
  bare.fill(1, 5.0f);
  bare.run(8);
  EXPECT_EQ(bare.out(1)[7], 0.0f);
}

// 2^x by the polynomial of fast_exp2, written out independently.
float polynomial_exp2(float x) {
  // floor rather than truncation keeps the fraction in 0..1 for negative x too: -3.7 splits into
  // -4 and 0.3.
  const double n = std::floor(static_cast<double>(x));
  const float t = static_cast<float>((static_cast<double>(x) - n) * 0.6931471805599453);
  // Callers compare with ASSERT_EQ, so the float type and the order of operations matter, not just
  // the formula. For x = 0.5, t is about 0.34657 and p about 1.41496.
  const float p = 1.0f + t + t * t * (0.5f + 0.200064f * t);
  return static_cast<float>(std::ldexp(static_cast<double>(p), static_cast<int>(n)));
}

// Runs of inputs that hold their values are mixed and scaled once, to the
// same bits as frame by frame (tests/support/held_blocks.h).
TEST(HeldRuns, MixersAndScalerGiveTheFramesOfOneFrameBlocks) {
  held_blocks::expectHeldRunsAsFrameByFrame(
      [] {
        t_module* r = createModule<MixerWithGain3>("44100 1024 mix");
        MixerWithGain3* m = class_module_object<MixerWithGain3>(r);
        m->gains[0].setValue(0.7f);
        // 1/3 has no exact binary form, so a different order of rounding can show up in the bits.
        m->gains[1].setValue(1.0f / 3.0f);
        m->gains[2].setValue(2.5f);
        // Lands the gains on their targets, so that no glide is under way when the comparison
        // starts.
        r->reset(r);
        return r;
      },
      3);
  held_blocks::expectHeldRunsAsFrameByFrame(
      [] {
        t_module* r = createModule<MixerWithGain4>("44100 1024 mix");
        class_module_object<MixerWithGain4>(r)->gains[3].setValue(0.1f);
        r->reset(r);
        return r;
      },
      4);
  held_blocks::expectHeldRunsAsFrameByFrame(
      [] { return createModule<ScalerModule>("44100 1024 1.01587302 0.496062992 sc"); }, 1);
}

// Under inputs that hold what they held: a gain that jumps to a new value
// (a voice woken after a change snaps to it) is mixed in, and an output
// cleared by the voice's time saver (which moves its stamp) is filled again.
TEST(HeldRuns, AMixerUnderUnchangedInputsFollowsItsGainsAndItsClearedOutput) {
  ModuleRig rig(createModule<MixerWithGain3>("44100 1024 mix"));
  MixerWithGain3* m = class_module_object<MixerWithGain3>(rig.module);
  rig.fill(1, 0.5f);
  // Pass 0 presents fresh inputs, pass 1 repeats them unchanged, pass 2 changes only a gain, and
  // pass 3 changes only the output buffer.
  for (int pass = 0; pass < 4; ++pass) {
    for (int k = 1; k <= 3; ++k)
      module_set_output_held(rig.source, k, 1024, pass > 0);
    if (pass == 2) {
      m->gains[0].setValue(3.0f);
      m->snap();
    }
    if (pass == 3) {
      std::fill(rig.out(1), rig.out(1) + 1024, 0.0f);
      // Output buffers follow the input buffers in this array, so index n_inputs is output 1, the
      // one just cleared.
      ++rig.module->buffers[rig.module->n_inputs].block->stamp;
    }
    rig.run(512);
    const float want = pass >= 2 ? 1.5f : 0.5f;
    EXPECT_EQ(rig.out(1)[0], want) << pass;
    EXPECT_EQ(rig.out(1)[511], want) << pass;
  }
}

TEST(ResMixerModule, GainIsTwoToTheFifthInput) {
  struct Case {
    float exponent;
    float gain;
  };
  // Whole exponents leave no fraction for the polynomial, so the gains are exact powers of two.
  // The left sum is 0.5 + 0.25 = 0.75 and the right one -1 + 0.5 = -0.5, both multiplied by the
  // gain.
  const Case cases[] = {{0.0f, 1.0f}, {-1.0f, 0.5f}, {1.0f, 2.0f}, {3.0f, 8.0f}};
  for (const Case& c : cases) {
    ModuleRig rig(createModule<ResMixerModule>("44100 1024 rm"));
    rig.fill(1, 0.5f);
    rig.fill(3, 0.25f);
    rig.fill(2, -1.0f);
    rig.fill(4, 0.5f);
    rig.fill(5, c.exponent);
    rig.run(16);
    EXPECT_EQ(rig.out(1)[15], 0.75f * c.gain) << c.exponent;
    EXPECT_EQ(rig.out(2)[0], -0.5f * c.gain) << c.exponent;
  }
  ModuleRig rig(createModule<ResMixerModule>("44100 1024 rm"));
  rig.fill(1, 1.0f);
  rig.fill(5, 0.5f);
  rig.run(1);
  EXPECT_FLOAT_EQ(rig.out(1)[0], 1.4149585f);
  // The true root is about 1.4142136; the module must give the polynomial's slightly larger value,
  // so a more accurate power function would fail here.
  EXPECT_NE(rig.out(1)[0], std::sqrt(2.0f));
}

TEST(ResMixerModule, FollowsAChangingExponentSampleBySample) {
  ModuleRig rig(createModule<ResMixerModule>("44100 1024 rm"));
  rig.fill(1, 1.0f);
  rig.fill(2, 1.0f);
  // The integer division holds each exponent for four samples, then steps it by 0.3, from -2 up to
  // 2.5. A gain worked out once per block would fail.
  for (int i = 0; i < 64; ++i)
    rig.in(5)[i] = static_cast<float>(i / 4) * 0.3f - 2.0f;
  rig.run(64);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(rig.out(1)[i], polynomial_exp2(rig.in(5)[i])) << i;
    ASSERT_EQ(rig.out(2)[i], rig.out(1)[i]);
  }
}

TEST(Res2InputModModule, ScalesByAPowerOfTwo) {
  ModuleRig rig(createModule<Res2InputModModule>("44100 1024 mod"));
  EXPECT_EQ(rig.module->parameters->count, 0);
  for (int i = 0; i < 256; ++i)
    rig.in(1)[i] = std::cos(0.05f * static_cast<float>(i));
  // Each value lasts 8 samples, so the list repeats every 40. The whole numbers are checked
  // against plain factors, the others against the polynomial.
  const float modulations[] = {0.0f, 1.0f, -1.0f, 0.25f, -3.7f};
  for (int i = 0; i < 256; ++i)
    rig.in(2)[i] = modulations[(i / 8) % 5];
  rig.run(256);
  for (int i = 0; i < 256; ++i) {
    const float m = rig.in(2)[i];
    const float expected = m == 0.0f ? rig.in(1)[i]
                           : m == 1.0f ? rig.in(1)[i] * 2.0f
                           : m == -1.0f ? rig.in(1)[i] * 0.5f
                                        : rig.in(1)[i] * polynomial_exp2(m);
    ASSERT_EQ(rig.out(1)[i], expected) << i;
  }
}

} // namespace
