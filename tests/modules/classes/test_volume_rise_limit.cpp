// stereo_volume_with_side_chain given a rise limit on its creation line:
// a gain that rises follows an exponential path at that many dB per second
// (from 0 a straight lift first), averaged over 10 ms; a falling gain and a
// module without the limit keep the 10 ms glide.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modular/module_tree.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gain_selector_volume.h"
#include "tests/support/averaged_ramp.h"
#include "tests/support/module_rig.h"

namespace {

// The gain each frame gives a constant input of 1 on both channels, the
// side chain silent, over `frames` frames after the gain is set to `to`.
std::vector<double> gainPath(const char* line, float from, float to, int frames) {
  ModuleRig rig(createModule<StereoVolumeWithSideChain>(line));
  StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
  rig.fill(1, 1.0f);
  rig.fill(2, 1.0f);
  rig.fill(3, 0.0f);
  rig.fill(4, 0.0f);
  v->gain.setValue(from);
  rig.module->reset(rig.module);
  v->gain.setValue(to);
  std::vector<double> path;
  for (int done = 0; done < frames; done += 1024) {
    rig.run(1024);
    for (int i = 0; i < 1024 && done + i < frames; ++i) {
      EXPECT_EQ(rig.out(1)[i], rig.out(2)[i]);
      path.push_back(rig.out(1)[i]);
    }
  }
  return path;
}

std::string createdName(const char* line) {
  t_module* m = createModule<StereoVolumeWithSideChain>(line);
  const std::string name = m->name;
  module_free_tree(m);
  return name;
}

// The path the limit gives, frame by frame: min(the ramp, previous x rise
// + lift), then the 441-frame average of it (the model written out here
// from the law, independently of the module's code).
std::vector<double> modelPath(double from, double to, double dbPerSecond, int frames) {
  const double rise = std::pow(10.0, dbPerSecond / 20.0 / 44100.0), lift = 0.25 / 44100.0;
  std::vector<double> limited(static_cast<size_t>(frames));
  double value = from;
  for (int i = 0; i < frames; ++i) {
    const double ramp = kvf_test::ramp_value(from, to, 441, i);  // the plain 441-frame ramp
    value = std::min(ramp, value * rise + lift);
    limited[static_cast<size_t>(i)] = value;
  }
  std::vector<double> out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    double sum = 0;
    for (int k = i - 440; k <= i; ++k) sum += k < 0 ? from : limited[static_cast<size_t>(k)];
    out[static_cast<size_t>(i)] = sum / 441.0;
  }
  return out;
}

TEST(VolumeRiseLimit, ARisingGainFollowsTheLimitAndAFallingOneItsRamp) {
  struct Case {
    float from, to;
  };
  // Up 24 dB (the quietest factory sound to full Volume), up from 0 (a
  // room switched on), and down.
  for (const Case c : {Case{0.0625f, 1.0f}, Case{0.0f, 0.5f}, Case{1.0f, 0.1f}}) {
    const std::vector<double> got = gainPath("44100 1024 150 vol", c.from, c.to, 44100 / 2);
    const std::vector<double> want = modelPath(c.from, c.to, 150, 44100 / 2);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5 + 3e-4 * want[i]) << c.from << " " << i;
    EXPECT_EQ(got.back(), c.to);
  }
  EXPECT_STREQ(createdName("44100 1024 150 vol").c_str(), "vol");
}

// Without a limit (or with none that means one) the gain glides over 10 ms
// and is averaged over as many, as before.
TEST(VolumeRiseLimit, WithoutALimitTheGlideStaysAsItWas) {
  for (const char* line : {"44100 1024 vol", "44100 1024 0 vol", "44100 1024 -3 vol", "44100 1024 nan vol",
                           "44100 1024 inf vol", "44100 1024 150x vol"}) {
    const std::vector<double> got = gainPath(line, 0.0625f, 1.0f, 2048);
    EXPECT_STREQ(createdName(line).c_str(), "vol") << line;
    for (int i = 0; i < 2048; ++i)
      ASSERT_NEAR(got[static_cast<size_t>(i)], kvf_test::averaged_ramp(0.0625, 1.0, 441, 441, i), 1e-5) << line << " " << i;
  }
}

// With "quiet", a change that finds every input inaudible (below -140
// dBFS) for 256 frames lands at once, so that a note that starts with it plays the new
// level whole; one that finds a sound keeps the limit.
TEST(VolumeRiseLimit, QuietInputsLandTheGainAtOnce) {
  for (const float silence : {0.0f, 5e-8f}) {
    ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 150 quiet vol"));
    StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
    EXPECT_STREQ(rig.module->name, "vol");
    for (int k = 1; k <= 4; ++k) rig.fill(k, silence);
    v->gain.setValue(0.0625f);
    rig.module->reset(rig.module);
    rig.run(256);
    v->gain.setValue(1.0f);
    rig.fill(1, 1.0f);  // a note from the change's first frame
    rig.fill(2, 1.0f);
    rig.run(64);
    for (int i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(rig.out(1)[i], 1.0f + silence) << silence << " " << i;
  }
  // Quiet for only 255 frames before the change (a soft note passing
  // through 0), or sounding: the limit holds (6 dB takes 40 ms).
  {
    ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 150 quiet vol"));
    StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
    for (int k = 1; k <= 4; ++k) rig.fill(k, 0.0f);
    rig.in(1)[0] = 1e-3f;
    v->gain.setValue(0.0625f);
    rig.module->reset(rig.module);
    rig.run(256);
    v->gain.setValue(1.0f);
    rig.fill(1, 1.0f);
    rig.fill(2, 1.0f);
    rig.run(64);
    EXPECT_LT(rig.out(1)[63], 0.0625f * 1.1f);
  }
  ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 150 quiet vol"));
  StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
  for (int k = 1; k <= 4; ++k) rig.fill(k, k <= 2 ? 1.0f : 0.0f);
  v->gain.setValue(0.0625f);
  rig.module->reset(rig.module);
  rig.run(64);
  v->gain.setValue(1.0f);
  rig.run(1024);
  EXPECT_LT(rig.out(1)[1023], 0.0625f * 2.0f);
  EXPECT_GT(rig.out(1)[1023], 0.0625f);
}

}  // namespace
