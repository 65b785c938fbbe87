// plain_gain, smooth_stereo_selector and stereo_volume_with_side_chain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gain_selector_volume.h"
#include "modular/parameter_list.h"
#include "tests/support/averaged_ramp.h"
#include "tests/support/module_rig.h"

namespace {

// These tests follow gain changes through three modules: a single gain, a ten-pair stereo selector
// and a stereo volume with a side chain. A change reaches a module through setValue, a parameter
// message or a changed call, and it moves a target that the smoothers approach while run processes
// frames. Reset lands them immediately. The checks read both the output buffers and the smoothers
// inside the module objects, so a test depends on how many frames have been run since the last
// change.
TEST(SmallModuleRamps, LengthsFollowTheSampleRate) {
  struct Case {
    unsigned rate;
    int length;
  };
  // rate / 100 (integer division) and rate x 0.01 truncated agree.
  const Case cases[] = {{44100, 441}, {48000, 480}, {22050, 220}, {96000, 960}, {11025, 110}};
  for (const Case& c : cases) {
    const std::string line = std::to_string(c.rate) + " 1024 m";
    t_module* g = createModule<PlainGain>(line.c_str());
    t_module* s = createModule<SmoothStereoSelector>(line.c_str());
    t_module* v = createModule<StereoVolumeWithSideChain>(line.c_str());
    EXPECT_EQ(class_module_object<PlainGain>(g)->gain.smooth.steps, c.length) << c.rate;
    for (const SmoothVar& f : class_module_object<SmoothStereoSelector>(s)->fades)
      EXPECT_EQ(f.steps, c.length) << c.rate;
    StereoVolumeWithSideChain* vol = class_module_object<StereoVolumeWithSideChain>(v);
    EXPECT_EQ(vol->gain.smooth.steps, c.length) << c.rate;
    EXPECT_EQ(vol->sideChainGain.smooth.steps, c.length) << c.rate;
    // No rig holds these three modules, so each loop pass has to free them.
    module_free_tree(g);
    module_free_tree(s);
    module_free_tree(v);
  }
}

TEST(PlainGain, PassesUnchangedThenGlidesLinearlyToANewGain) {
  ModuleRig rig(createModule<PlainGain>("44100 1024 gain"));
  PlainGain* p = class_module_object<PlainGain>(rig.module);
  ASSERT_EQ(rig.module->parameters->count, 1);
  EXPECT_STREQ(p->gain.getName(), "Gain");
  EXPECT_EQ(p->gain.max, 1.7e38f);
  // A varying input shows that a gain resting at 1 returns every sample bit for bit.
  for (int i = 0; i < 1024; ++i)
    rig.in(1)[i] = std::sin(0.01f * static_cast<float>(i));
  rig.run(1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], rig.in(1)[i]);

  rig.fill(1, 1.0f);
  // With the input at 1 the output is the gain itself. The glide takes 44100 / 100 = 441 frames:
  // frame 440 still has about 1/441, and frame 441 is exactly 0 and stays there.
  p->gain.setValue(0.0f);
  rig.run(512);
  for (int i = 0; i <= 441; ++i)
    ASSERT_NEAR(rig.out(1)[i], 1.0f - static_cast<float>(i) / 441.0f, 2e-5f) << i;
  EXPECT_GT(rig.out(1)[440], 0.0f);
  EXPECT_EQ(rig.out(1)[441], 0.0f);
  EXPECT_EQ(rig.out(1)[511], 0.0f);
}

TEST(PlainGain, ResetJumpsToTheTarget) {
  ModuleRig rig(createModule<PlainGain>("44100 1024 gain"));
  PlainGain* p = class_module_object<PlainGain>(rig.module);
  p->gain.setValue(0.25f);
  // Without this the glide would start from gain 1 and frame 0 would be 2 instead of 2 x 0.25 =
  // 0.5.
  rig.module->reset(rig.module);
  rig.fill(1, 2.0f);
  rig.run(8);
  EXPECT_EQ(rig.out(1)[0], 0.5f);
  EXPECT_EQ(rig.out(1)[7], 0.5f);
}

// Fixture with a distinct level on each of the ten pairs, so the output tells which pairs are
// heard and in what proportion. The opposite signs of left and right would reveal swapped
// channels.
class SelectorRig : public ::testing::Test {
protected:
  SelectorRig() : rig(createModule<SmoothStereoSelector>("44100 1024 sel")) {
    selector = class_module_object<SmoothStereoSelector>(rig.module);
    // Pair k carries k on the left and -k on the right.
    for (int k = 1; k <= 10; ++k) {
      rig.fill(2 * k - 1, static_cast<float>(k));
      rig.fill(2 * k, -static_cast<float>(k));
    }
  }
  // A parameter message of kind 7 (plain value), as the GUI and the
  // scripts send them.
  void select(float s) {
    // The empty braces zero the fields that are not set below.
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = 1;
    m.value.f = s;
    rig.module->set_value(rig.module, &m);
  }
  ModuleRig rig;
  SmoothStereoSelector* selector;
};

TEST_F(SelectorRig, PairOneAtStart) {
  EXPECT_EQ(rig.module->parameters->count, 1);
  rig.run(64);
  EXPECT_EQ(rig.out(1)[0], 1.0f);
  EXPECT_EQ(rig.out(2)[63], -1.0f);
}

TEST_F(SelectorRig, SwitchingCrossfadesOverTenMilliseconds) {
  // Selections count from 0, so 3 means the fourth pair, inputs 7 and 8, whose fade is fades[3].
  select(3.0f);
  rig.run(1024);
  // Pair 1 fades out while pair 4 fades in: left = 1 (1 - i/441) + 4 i/441.
  for (int i = 0; i <= 441; ++i) {
    const float x = static_cast<float>(i) / 441.0f;
    ASSERT_NEAR(rig.out(1)[i], 1.0f - x + 4.0f * x, 5e-5f) << i;
    ASSERT_NEAR(rig.out(2)[i], -(1.0f - x + 4.0f * x), 5e-5f) << i;
  }
  EXPECT_EQ(rig.out(1)[441], 4.0f);
  EXPECT_EQ(rig.out(1)[1023], 4.0f);
  EXPECT_EQ(selector->fades[0].value, 0.0f);
  EXPECT_EQ(selector->fades[3].value, 1.0f);
}

TEST_F(SelectorRig, ANonWholeSelectionFadesEveryPairOut) {
  // 2.5 equals no pair's index, so the first pair fades out and none fades in. At frame 220 about
  // 0.501 of it is left.
  select(2.5f);
  rig.run(1024);
  EXPECT_NEAR(rig.out(1)[220], 1.0f - 220.0f / 441.0f, 1e-5f);
  EXPECT_EQ(rig.out(1)[441], 0.0f);
  EXPECT_EQ(rig.out(2)[1023], 0.0f);
}

TEST_F(SelectorRig, SilentPairsAtRestAreSkipped) {
  // A pair that is not selected cannot leak into the outputs, not even NaN.
  rig.fill(9, std::numeric_limits<float>::quiet_NaN());
  rig.run(256);
  EXPECT_EQ(rig.out(1)[100], 1.0f);
  // Aiming again at the pair already aimed at keeps its ramp.
  select(1.0f);
  rig.run(100);
  // Despite its name this is taken after 100 of the 441 steps, at about 0.23.
  const float halfway = selector->fades[1].value;
  select(1.0f);
  // 441 - 100 = 341 steps are left; a restarted ramp would show 441 again.
  EXPECT_EQ(selector->fades[1].remaining, 341);
  rig.module->reset(rig.module);
  EXPECT_EQ(selector->fades[1].value, 1.0f);
  EXPECT_EQ(selector->fades[0].value, 0.0f);
  EXPECT_GT(halfway, 0.0f);
  rig.run(4);
  EXPECT_EQ(rig.out(1)[0], 2.0f);
}

TEST(StereoVolumeWithSideChain, MixesTheSideChainIntoEachChannel) {
  ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 vol"));
  StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
  EXPECT_EQ(rig.module->parameters->count, 2);
  EXPECT_STREQ(v->sideChainGain.getName(), "SideChainGain");
  rig.fill(1, 0.25f);
  rig.fill(2, -0.5f);
  rig.fill(3, 0.125f);
  rig.fill(4, 1.0f);
  // Each output is (side chain x its gain + main) x gain. With both gains at 1 the left is 0.125 +
  // 0.25 = 0.375 and the right 1 - 0.5 = 0.5.
  rig.run(16);
  EXPECT_EQ(rig.out(1)[0], 0.375f);
  EXPECT_EQ(rig.out(2)[15], 0.5f);

  v->gain.setValue(2.0f);
  v->sideChainGain.setValue(0.5f);
  // Both gains ramp over 441 samples and are averaged over as many
  // (tests/support/averaged_ramp.h): their slopes never jump, and they land
  // on their targets after 881.
  rig.run(1024);
  for (int i = 0; i < 1024; ++i) {
    const double g = kvf_test::averaged_ramp(1, 2, 441, 441, i), s = kvf_test::averaged_ramp(1, 0.5, 441, 441, i);
    ASSERT_NEAR(rig.out(1)[i], (0.125 * s + 0.25) * g, 1e-5) << i;
  }
  // Both gains have landed by frame 1023, so exact comparison is possible: left (0.0625 + 0.25) x
  // 2 = 0.625, right (0.5 - 0.5) x 2 = 0.
  EXPECT_EQ(rig.out(1)[1023], (0.125f * 0.5f + 0.25f) * 2.0f);
  EXPECT_EQ(rig.out(2)[1023], (1.0f * 0.5f - 0.5f) * 2.0f);
}

// A gain loaded from a state (the framework's mode 1) or landed by a reset
// is taken at once, average and all.
TEST(StereoVolumeWithSideChain, ALoadedGainOrAResetTakesNoGlide) {
  ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 vol"));
  StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
  rig.fill(1, 1.0f);
  v->gain.setValueText("0.5");
  // The value comes from text, and this call tells the module so; that kind of change skips the
  // glide. Only input 1 is filled, so the output equals the gain.
  rig.module->changed(rig.module, 1, PARAM_CHANGED_FROM_TEXT);
  rig.run(8);
  EXPECT_EQ(rig.out(1)[0], 0.5f);
  v->gain.setValue(0.25f);
  rig.run(8);
  // A plain setValue still glides: after 8 frames the gain is above its target, which shows that
  // the reset below is what lands it.
  EXPECT_GT(rig.out(1)[7], 0.25f);
  rig.module->reset(rig.module);
  rig.run(8);
  EXPECT_EQ(rig.out(1)[0], 0.25f);
}

TEST(StereoVolumeWithSideChain, GainsAtRestKeepScalingLaterBlocks) {
  ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 vol"));
  StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
  v->gain.setValue(3.0f);
  v->sideChainGain.setValue(0.25f);
  // A 441-step ramp averaged over 441 samples needs 441 + 441 - 1 = 881 frames. A shorter run
  // would leave the gains moving in the next block.
  rig.run(881);  // both glides land on the last sample
  rig.fill(1, 0.5f);
  rig.fill(2, -1.0f);
  rig.fill(3, 2.0f);
  rig.fill(4, 4.0f);
  rig.run(64);
  // The first and last frames of the block must agree: left (0.5 + 0.5) x 3 = 3, right (1 - 1) x 3
  // = 0.
  for (int i : {0, 63}) {
    EXPECT_EQ(rig.out(1)[i], (2.0f * 0.25f + 0.5f) * 3.0f);
    EXPECT_EQ(rig.out(2)[i], (4.0f * 0.25f - 1.0f) * 3.0f);
  }
}

} // namespace
