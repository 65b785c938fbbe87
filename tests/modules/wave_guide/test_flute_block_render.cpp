// The flute renders the same as the stored render
// (tests/data/flute_block_render.f32, little-endian float32, the rates one
// after another) through blocks of uneven lengths, many shorter than its
// lines, while its holes ramp closed and open again, at rates whose
// shortest lines are one sample, a few and many samples long, and at rates
// whose lines are shorter than a sample or longer than the block loop's
// rings. Sample for sample, bit for bit: how a block hands the lines on to
// the next must not show. KVF_WRITE_RENDERS=1 writes the file anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "modules/modal/mode_bank.h"
#include "modules/wave_guide/flute_resonator.h"
#include "platform/random15.h"
#include "tests/support/every_target.h"
#include "tests/support/module_rig.h"
#include "tests/support/stored_render.h"

namespace {

constexpr int kFrames = 4000;
constexpr float kRates[] = {16000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f};
constexpr int kBlockLengths[] = {1, 2, 3, 5, 8, 13, 64, 200, 333, 1024};

// Note 60 from silence (every hole closes over the ramp), note 67 from
// frame 1500 (five open again), note 72 from 2600 (all open), the gate and
// the pressure off from 3500.
std::vector<float> render(float rate) {
  kvf_srand(7);
  char line[64];
  std::snprintf(line, sizeof line, "%g 1024 blocks", static_cast<double>(rate));
  ModuleRig rig(create_flute_resonator(line));
  std::vector<float> out;
  int frame = 0;
  for (int b = 0; frame < kFrames; ++b) {
    int length = kBlockLengths[b % (sizeof kBlockLengths / sizeof kBlockLengths[0])];
    length = length < kFrames - frame ? length : kFrames - frame;
    for (int i = 0; i < length; ++i, ++frame) {
      const bool held = frame < 3500;
      rig.in(1)[i] = held ? 1.0f : 0.0f;
      rig.in(2)[i] = held ? (frame < 400 ? static_cast<float>(frame) / 400.0f : 1.0f) : 0.0f;
      rig.in(3)[i] = frame < 1500 ? 0.0f : frame < 2600 ? 7.0f / 12.0f : 1.0f;
    }
    rig.run(length);
    out.insert(out.end(), rig.out(1), rig.out(1) + length);
  }
  return out;
}

// On every instruction set compiled in that this processor runs (the
// mode bank's switch sets the one the run-time dispatch takes, for every
// loop built that way).
TEST(FluteBlockRender, MatchesTheStoredRenderAtEveryBlockLengthAndRate) {
  on_every_target([&](const std::string&) {
    std::vector<float> now;
    for (float rate : kRates) {
      const std::vector<float> one = render(rate);
      now.insert(now.end(), one.begin(), one.end());
    }
    expect_stored_render(now, "flute_block_render.f32", kFrames);
  });
}

}  // namespace
