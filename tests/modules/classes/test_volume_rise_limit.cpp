// stereo_volume_with_side_chain given a rise limit on its creation line:
// a gain that rises follows an exponential path at that many dB per second
// (from 0 a straight lift first), averaged over 10 ms; a falling gain and a
// module without the limit keep the 10 ms glide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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


// The rule frame by frame: inputs quiet from 256 frames in a row land the
// gains before the next frame, wherever the block boundaries fall. Inside a
// block: a frame heard at 100, and the gains land before frame 357, not
// 356. Across a boundary: a block that ends with 256 quiet frames lands
// them before the next block's first frame; one that ends with 255 lands
// them before its second.
TEST(VolumeRiseLimit, QuietFramesCountAcrossAndInsideBlocks) {
  constexpr float kQuiet = 5e-8f;  // below -140 dBFS: it counts as quiet, and shows the gain
  auto make = [](ModuleRig& rig) {
    StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
    for (int k = 1; k <= 4; ++k) rig.fill(k, k <= 2 ? kQuiet : 0.0f);
    v->gain.setValue(0.0625f);
    rig.module->reset(rig.module);
    return v;
  };
  {
    ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 150 quiet vol"));
    StereoVolumeWithSideChain* v = make(rig);
    v->gain.setValue(1.0f);
    rig.in(1)[100] = 0.25f;
    rig.run(1024);
    // Before the heard frame, 100 quiet ones: the limit holds.
    EXPECT_LT(rig.out(2)[99], kQuiet * 0.1f);
    EXPECT_LT(rig.out(2)[356], kQuiet * 0.1f);
    EXPECT_EQ(rig.out(2)[357], kQuiet);
    EXPECT_EQ(rig.out(1)[1023], kQuiet);
  }
  for (const int quiet : {256, 255}) {
    SCOPED_TRACE(quiet);
    ModuleRig rig(createModule<StereoVolumeWithSideChain>("44100 1024 150 quiet vol"));
    StereoVolumeWithSideChain* v = make(rig);
    rig.in(3)[511 - quiet] = -0.5f;  // heard on a side input
    rig.run(512);
    rig.in(3)[511 - quiet] = 0.0f;
    v->gain.setValue(1.0f);
    rig.run(64);
    const int landing = quiet == 256 ? 0 : 1;
    if (landing > 0) {
      EXPECT_LT(rig.out(1)[landing - 1], kQuiet * 0.1f);
    }
    EXPECT_EQ(rig.out(1)[landing], kQuiet);
    EXPECT_EQ(rig.out(2)[63], kQuiet);
  }
}

// The module run in blocks of every length gives, to the bit, what it gives
// run one frame at a time (where its scans look at one frame): heard frames
// at random gaps about the 256 that land the gains, on any input, at or
// about -140 dBFS and not a number, the gains moved up and down at random
// frames, with and without "quiet".
TEST(VolumeRiseLimit, BlocksOfAnyLengthLandTheGainsAtTheFramesOneAtATimeDoes) {
  constexpr int kFrames = 60000;
  unsigned seed = 7;
  auto draw = [&](unsigned n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // The inputs, frame by frame, and the frames where the gains change.
  std::vector<float> in[4];
  for (auto& x : in) x.assign(kFrames, 0.0f);
  for (int i = 0; i < kFrames; ++i) {
    in[0][i] = 5e-8f;
    in[1][i] = -3e-8f;
  }
  for (int i = static_cast<int>(draw(300)); i < kFrames; i += 200 + static_cast<int>(draw(120))) {
    const float values[] = {0.5f, -1e-7f, 1e-7f, 9.9e-8f, std::nanf(""), -0.25f};
    in[draw(4)][i] = values[draw(6)];
  }
  std::vector<std::pair<int, std::pair<float, float>>> changes;
  for (int i = 0; i < kFrames; i += 1 + static_cast<int>(draw(3000)))
    changes.push_back({i, {static_cast<float>(draw(100)) / 50.0f, static_cast<float>(draw(100)) / 50.0f}});

  for (const char* line : {"44100 1024 150 quiet vol", "44100 1024 150 vol", "44100 1024 vol"}) {
    SCOPED_TRACE(line);
    std::vector<float> outs[2][2];
    for (int way = 0; way < 2; ++way) {
      ModuleRig rig(createModule<StereoVolumeWithSideChain>(line));
      StereoVolumeWithSideChain* v = class_module_object<StereoVolumeWithSideChain>(rig.module);
      size_t next = 0;
      for (int at = 0; at < kFrames;) {
        // Way 0 one frame at a time; way 1 in blocks of 1 to 1024 frames,
        // cut where the gains change.
        int frames = way == 0 ? 1 : 1 + static_cast<int>(draw(1024));
        if (next < changes.size() && changes[next].first == at) {
          v->gain.setValue(changes[next].second.first);
          v->sideChainGain.setValue(changes[next].second.second);
          ++next;
        }
        if (next < changes.size()) frames = std::min(frames, changes[next].first - at);
        frames = std::min(frames, kFrames - at);
        for (int k = 0; k < 4; ++k) std::copy(in[k].begin() + at, in[k].begin() + at + frames, rig.in(k + 1));
        rig.run(frames);
        for (int c = 0; c < 2; ++c) outs[way][c].insert(outs[way][c].end(), rig.out(c + 1), rig.out(c + 1) + frames);
        at += frames;
      }
    }
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(outs[1][c].size(), outs[0][c].size());
      for (size_t i = 0; i < outs[0][c].size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &outs[0][c][i], sizeof a);
        std::memcpy(&b, &outs[1][c][i], sizeof b);
        ASSERT_EQ(b, a) << c << " " << i;
      }
    }
  }
}

}  // namespace
