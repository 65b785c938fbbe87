// The simple exciters (mallet, its wz4 edition, noise mallet, plectrum)
// against their recorded output, to the bit: per module a passage of
// strikes under stiffness, strength and gain modulation, a manual strike by
// message and a change of the settings by message, in blocks of 200 frames
// (tests/data/exciters_render.f32, little-endian floats, the modules in
// the order of kModules). KVF_RECORD_REFERENCE=FILE writes the file from
// the build under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/plectre.h"
#include "platform/random15.h"
#include "tests/support/module_rig.h"
#include "tests/support/recorded_render.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kFrames = 4000;
constexpr int kBlock = 200;

struct ExciterModule {
  const char* name;
  t_module* (*create)(const char*);
  const char* line;
};
const ExciterModule kModules[] = {{"mallet", create_mallet, "44100 1024 700 0.8 m"},
                                  {"mallet_wz4", create_mallet_wz4, "44100 1024 m"},
                                  {"noise_mallet", create_noise_mallet, "44100 1024 300 0.6 n"},
                                  {"plectre", create_plectre, "44100 1024 400 0.9 p"}};

std::vector<float> render(const ExciterModule& e) {
  kvf_srand(77);
  ModuleRig rig(e.create(e.line));
  t_module* m = rig.module;
  for (int id = 4; id <= 6; ++id) {
    t_message msg = test_message(MSG_POSITION_INT, id, 40.0f + 10.0f * id);
    m->set_value(m, &msg);
  }
  std::vector<float> out;
  for (int start = 0; start < kFrames; start += kBlock) {
    if (start == 2000) {
      // A manual strike and new settings, by message.
      for (int id = 1; id <= 3; ++id) {
        t_message msg = test_message(MSG_POSITION_INT, id, id == 3 ? 1.0f : 90.0f);
        m->set_value(m, &msg);
      }
    }
    for (int i = 0; i < kBlock; ++i) {
      const int f = start + i;
      rig.in(1)[i] = (f >= 50 && f < 900) || (f >= 1200 && f < 1500) || f >= 3000 ? 1.0f : 0.0f;
      for (int port = 2; port <= m->n_inputs; ++port)
        rig.in(port)[i] = 0.3f * std::sin(0.001f * static_cast<float>(f * port));
    }
    m->process(m, kBlock);
    out.insert(out.end(), rig.out(1), rig.out(1) + kBlock);
  }
  return out;
}

TEST(ExcitersRender, EveryModuleMatchesTheRecordingToTheBit) {
  std::vector<float> all;
  for (const ExciterModule& e : kModules) {
    const std::vector<float> out = render(e);
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames)) << e.name;
    all.insert(all.end(), out.begin(), out.end());
  }
  std::vector<float> want;
  if (!read_recorded_render(all, "tests/data/exciters_render.f32", &want))
    GTEST_SKIP() << "recorded";
  ASSERT_FALSE(HasFailure());
  for (size_t c = 0; c < sizeof kModules / sizeof kModules[0]; ++c) {
    double energy = 0;
    for (int i = 0; i < kFrames; ++i) {
      const size_t k = c * kFrames + static_cast<size_t>(i);
      energy += static_cast<double>(want[k]) * want[k];
      ASSERT_EQ(std::memcmp(&all[k], &want[k], sizeof(float)), 0)
          << kModules[c].name << " frame " << i << ": " << all[k] << " vs " << want[k];
    }
    EXPECT_GT(energy, 0.0) << kModules[c].name;
  }
}

}  // namespace
