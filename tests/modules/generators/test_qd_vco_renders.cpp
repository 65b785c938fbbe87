// "qd_vco" rendered through its creator, sample for sample against renders
// stored in data/qd_vco_renders.f32 (little-endian floats, the scenarios one
// after the other): every wave, free and synced, with pitch and width
// inputs moving and controls changed midway. KVF_WRITE_RENDERS=1 in the
// environment writes the file anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modules/generators/qd_vco.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

const char* const kRenderPath = KVF_SOURCE_DIR "/tests/modules/generators/data/qd_vco_renders.f32";

// One scenario: the wave (and sync), then 16 blocks of 256 frames with the
// inputs swept and, after block 8, the ratio, width and sub amount moved.
std::vector<float> render(int wave, bool sync) {
  RecordRig o(create_qd_vco("44100 256 osc"));
  o.set(13, sync ? 1.0f : 0.0f);
  o.set(4, static_cast<float>(wave));
  o.set(1, 70.0f, MSG_POSITION_FLOAT);
  std::vector<float> all;
  for (int b = 0; b < 16; ++b) {
    for (int i = 1; i <= o.m->n_inputs; ++i)
      o.input(i, 0.05f * std::sin(0.7f * static_cast<float>(b + i)));
    if (b == 8) {
      o.set(7, 90.0f, MSG_POSITION_FLOAT);
      o.set(12, 60.0f, MSG_POSITION_FLOAT);
      o.set(2, 80.0f, MSG_POSITION_FLOAT);
    }
    const std::vector<float> y = o.run(256);
    all.insert(all.end(), y.begin(), y.end());
  }
  return all;
}

std::vector<float> all_renders() {
  std::vector<float> all;
  for (int wave = 0; wave <= 2; ++wave)
    for (bool sync : {false, true}) {
      const std::vector<float> y = render(wave, sync);
      all.insert(all.end(), y.begin(), y.end());
    }
  return all;
}

TEST(QdVcoRenders, StaySampleForSample) {
  const std::vector<float> now = all_renders();
  const char* write = std::getenv("KVF_WRITE_RENDERS");
  if (write && std::string(write) == "1") {
    std::ofstream(kRenderPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size() * sizeof(float)));
    GTEST_SKIP() << "renders written";
  }
  std::ifstream in(kRenderPath, std::ios::binary);
  ASSERT_TRUE(in) << kRenderPath;
  std::vector<float> stored(now.size());
  in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size() * sizeof(float)));
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(stored.size() * sizeof(float)));
  size_t nonzero = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    ASSERT_EQ(std::memcmp(&now[i], &stored[i], sizeof(float)), 0) << "sample " << i << ": " << now[i] << " vs " << stored[i];
    nonzero += now[i] != 0.0f;
  }
  EXPECT_GT(nonzero, now.size() / 2);
}

} // namespace
