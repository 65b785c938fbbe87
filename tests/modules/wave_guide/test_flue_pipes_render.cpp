// The flute and the organ render a fixed scenario the same as the stored
// render (tests/data/flue_pipes_render.f32, little-endian float32: the
// flute's frames, then the organ's): a held note, a change of note, a
// release. Relative RMS error at most 1e-6 over each model's frames.
// KVF_WRITE_RENDER=1 writes the file from the current code instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "platform/random15.h"
#include "tests/support/module_rig.h"
#include "tests/support/recorded_render.h"

namespace {

constexpr int kPipeBlock = 512;
constexpr int kBlocks = 24;
constexpr int kPipeFrames = kPipeBlock * kBlocks;
const char* const kPath = KVF_SOURCE_DIR "/tests/data/flue_pipes_render.f32";

// Gate, pressure and pitch per block: note 60 for 12 blocks, note 67 for 8,
// then the gate and the pressure drop. The pressure ramps up over the first
// block and the change of pitch falls mid-block.
std::vector<float> render_pipes(t_module* (*create)(const char*)) {
  kvf_srand(1);
  ModuleRig rig(create("44100 1024 render"));
  std::vector<float> out;
  for (int b = 0; b < kBlocks; ++b) {
    const bool held = b < 20;
    for (int i = 0; i < kPipeBlock; ++i) {
      rig.in(1)[i] = held ? 1.0f : 0.0f;
      rig.in(2)[i] = !held ? 0.0f : b == 0 ? static_cast<float>(i) / kPipeBlock : 1.0f;
      rig.in(3)[i] = b < 12 || (b == 12 && i < kPipeBlock / 2) ? 0.0f : 7.0f / 12.0f;
    }
    rig.run(kPipeBlock);
    out.insert(out.end(), rig.out(1), rig.out(1) + kPipeBlock);
  }
  return out;
}

TEST(FluePipesRender, MatchesTheStoredRender) {
  std::vector<float> now = render_pipes(create_flute_resonator);
  const std::vector<float> organ = render_pipes(create_organ);
  now.insert(now.end(), organ.begin(), organ.end());
  if (const char* write = std::getenv("KVF_WRITE_RENDER"); write && std::string(write) == "1") {
    std::ofstream file(kPath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size() * sizeof(float)));
    ASSERT_TRUE(file.good());
    return;
  }
  std::ifstream file(kPath, std::ios::binary);
  ASSERT_TRUE(file.good()) << kPath;
  std::vector<float> stored(now.size());
  file.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size() * sizeof(float)));
  ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(stored.size() * sizeof(float)));
  const char* const names[2] = {"flute_resonator", "organ"};
  for (int m = 0; m < 2; ++m) {
    const size_t from = static_cast<size_t>(m) * kPipeFrames;
    const RecordedDifference d = recorded_difference(now, stored, from, from + kPipeFrames);
    EXPECT_GT(d.energy, 1e-6) << names[m] << " sounds";
    EXPECT_LE(d.relative, 1e-6) << names[m];
  }
}

}  // namespace
