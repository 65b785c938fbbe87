// The strike values of a mallet voice (mallet_strike_values): each output
// against its formula in double precision, runs of held inputs computed once
// to the bits of one-frame blocks on every output, a gain that glides, and a
// bend that moves the noise key alone.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/classes/class_module_adapter.h"
#include "modules/instruments/voice/mallet_strike_values.h"
#include "tests/support/held_blocks.h"
#include "tests/support/module_rig.h"

namespace {

// Gains of every block, none of them 1, so that a gain read from the wrong
// block shows.
const float kGains[kStrikeGainCount] = {0.1f, 0.5f, 0.3f, 0.25f,  // curve
                                        0.7f, 0.6f, 0.4f,          // hardness
                                        1.0f, 1.3f,                // room
                                        0.45f, 0.8f, 0.35f, 0.5f,  // strength
                                        1.0f, 3.0f};               // noise key

t_module* made() {
  t_module* r = createModule<MalletStrikeValues>("44100 1024 strike");
  MalletStrikeValues* m = class_module_object<MalletStrikeValues>(r);
  for (int k = 0; k < kStrikeGainCount; ++k)
    m->gains[k].setValue(kGains[k]);
  r->reset(r);
  return r;
}

TEST(MalletStrikeValues, EachOutputIsItsFormula) {
  struct Case {
    float velocity, key, pitch, chance1, chance2;
  };
  // Soft and full strikes, low and high keys (the top ones past the
  // mallet's highest cut-off: the room below 0), chances either way.
  const Case cases[] = {
      {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f},   {1.0f, 0.0f, 0.0f, 0.0f, 0.0f},    {0.2f, -3.0f, -3.1f, 0.5f, -0.5f},
      {0.6f, 4.0f, 4.2f, -0.9f, 0.9f},   {1.0f, 5.5f, 5.5f, 0.0f, 1.0f},    {-0.5f, 2.0f, 1.5f, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    ModuleRig rig(made());
    const float in[5] = {c.velocity, c.key, c.pitch, c.chance1, c.chance2};
    for (int k = 0; k < 5; ++k)
      rig.fill(k + 1, in[k]);
    rig.run(64);
    double g[kStrikeGainCount];
    for (int k = 0; k < kStrikeGainCount; ++k)
      g[k] = kGains[k];
    const double u = (c.velocity * 63.0 + 64.0) / 127.0;
    const double curve = g[0] + g[1] * u * (2.0 - u) + g[2] * u + g[3] * u * u;
    const double below = c.velocity - 1.0;
    const double hardness = g[4] * below + g[5] * c.pitch + g[6] * c.chance2;
    const double room = g[7] * -hardness + g[8];
    const double past = room < 0.0 ? room : 0.0;
    const double strength = g[9] * below + g[10] * c.pitch + g[11] * c.chance1 + g[12] * past;
    const double noiseKey = g[13] * c.key + g[14] * past;
    const double want[5] = {curve, below, hardness, strength, noiseKey};
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(testing::Message() << "velocity " << c.velocity << ", pitch " << c.pitch << ", output " << k + 1);
      EXPECT_NEAR(rig.out(k + 1)[0], want[k], 1e-6 * (1.0 + std::fabs(want[k])));
      EXPECT_EQ(rig.out(k + 1)[63], rig.out(k + 1)[0]);
      EXPECT_EQ(module_output_held(rig.module, k + 1), 64);
    }
  }
}

// Runs of inputs that hold their values give every output to the bits of
// one-frame blocks (tests/support/held_blocks.h).
TEST(MalletStrikeValues, HeldRunsGiveTheFramesOfOneFrameBlocksOnEveryOutput) {
  held_blocks::expectHeldRunsAsFrameByFrame(made, 5, 5);
}

// A gain set to glide moves the frames it weighs over 10 ms (441 frames),
// one step a frame, and the held inputs' block after it is held again.
TEST(MalletStrikeValues, AGlidingGainMovesItsOutputFrameByFrame) {
  ModuleRig rig(made());
  const float in[5] = {0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int k = 0; k < 5; ++k)
    rig.fill(k + 1, in[k]);
  rig.run(256);
  const float before = rig.out(1)[255];
  const float strength = rig.out(4)[255];
  MalletStrikeValues* m = class_module_object<MalletStrikeValues>(rig.module);
  // Curve2, on the soft curve.
  m->gains[kStrikeCurve].smooth.setTarget(kGains[kStrikeCurve] + 1.0f);
  for (int block = 0; block < 2; ++block)
    rig.run(256);
  // The curve rose by u (2 - u) over the glide and holds there.
  const double u = (0.5 * 63.0 + 64.0) / 127.0;
  EXPECT_NEAR(rig.out(1)[255] - before, u * (2.0 - u), 1e-6);
  EXPECT_LT(rig.out(1)[0], rig.out(1)[100]);
  EXPECT_EQ(rig.out(4)[255], strength);
  rig.run(256);
  EXPECT_EQ(module_output_held(rig.module, 1), 256);
}

// A gain that jumps under inputs that hold (the blocks before it left as
// they were) moves the outputs it weighs in the very next block, and those
// it does not weigh stay as they were.
TEST(MalletStrikeValues, AGainThatJumpsUnderHeldInputsMovesItsOutputAtOnce) {
  ModuleRig rig(made());
  const float in[5] = {0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int k = 0; k < 5; ++k)
    rig.fill(k + 1, in[k]);
  // The inputs' writers declare them held, and unchanged after the first
  // block, as a voice's do through a note.
  for (int block = 0; block < 3; ++block) {
    for (int k = 0; k < 5; ++k)
      module_set_output_held(rig.source, k + 1, 256, block > 0);
    rig.run(256);
  }
  const float before = rig.out(1)[255];
  const float strength = rig.out(4)[255];
  MalletStrikeValues* m = class_module_object<MalletStrikeValues>(rig.module);
  t_smooth_var& curve2 = m->gains[kStrikeCurve].smooth;
  curve2.value = curve2.target = kGains[kStrikeCurve] + 1.0f;
  for (int k = 0; k < 5; ++k)
    module_set_output_held(rig.source, k + 1, 64, true);
  rig.run(64);
  const double u = (0.5 * 63.0 + 64.0) / 127.0;
  EXPECT_NEAR(rig.out(1)[0] - before, u * (2.0 - u), 1e-6);
  EXPECT_EQ(rig.out(1)[0], rig.out(1)[63]);
  EXPECT_EQ(rig.out(4)[63], strength);
  EXPECT_EQ(module_output_held(rig.module, 1), 64);
}

// Under a bend the key moves every frame: the noise key follows it frame by
// frame, and the outputs that do not read the key stay declared held.
TEST(MalletStrikeValues, ABendMovesTheNoiseKeyAlone) {
  ModuleRig rig(made());
  const float in[5] = {0.5f, 3.5f, 3.5f, 0.0f, 0.0f};
  for (int k = 0; k < 5; ++k)
    rig.fill(k + 1, in[k]);
  rig.run(256);
  for (int i = 0; i < 256; ++i)
    rig.in(2)[i] = 3.5f + 0.001f * static_cast<float>(i);
  rig.run(256);
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(module_output_held(rig.module, k), 256) << k;
  EXPECT_EQ(module_output_held(rig.module, 5), 0);
  float v[5];
  for (int i : {0, 1, 100, 255}) {
    const float x[5] = {in[0], rig.in(2)[i], in[2], in[3], in[4]};
    mallet_strike_values(x, kGains, v);
    EXPECT_EQ(held_blocks::bits(rig.out(5)[i]), held_blocks::bits(v[4])) << i;
  }
  EXPECT_NE(rig.out(5)[0], rig.out(5)[255]);
}

}  // namespace
