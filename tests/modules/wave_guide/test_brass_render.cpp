// The brass model's output kept: fixed scenarios rendered through the
// creator and compared with a render stored in tests/data (relative RMS
// error at most 1e-6 per output and scenario). Each scenario holds a note,
// changes note twice (a step up, then across the register hole, so the bore
// crossfades) and releases. KVF_RECORD_REFERENCE=<file> writes the render
// instead of checking it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "random15.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int kRenderBlock = 256;
constexpr int kRenderFrames = 48 * kRenderBlock;  // 12288 frames at 44.1 kHz

struct Scenario {
  const char* name;
  float hole_closing_ms, reed_slide_ms, loss_rad, burger, transient, mode, choc;
};

// The first runs the default path with long crossfades; the second the
// other branches: no hole crossfade, the radiation taps, the pressure curve,
// the transient filter, the fixed reed delay and the opening law of "choc".
const Scenario kScenarios[] = {
    {"crossfades", 200, 100, 1, 0, 0, 1, 0},
    {"branches", 0, 0, 0.5f, 0.5f, 1, 0, 1},
};

void set_param(t_module* m, Parameter& p, float value) {
  p.setValue(value);
  brass_changed(m, p.getId(), PARAM_CHANGED_BY_MESSAGE);
}

// Sound then fundamental of one scenario.
std::vector<float> render_brass(const Scenario& c) {
  kvf_srand(1);
  ModuleRig rig(create_brass("44100 256 horn"));
  t_module* m = rig.module;
  BrassParameters* s = brass_state(m);
  set_param(m, s->p_hole_closing_time, c.hole_closing_ms);
  set_param(m, s->p_reed_slide_time, c.reed_slide_ms);
  set_param(m, s->p_loss_embouchure_rad, c.loss_rad);
  set_param(m, s->p_burger_coef, c.burger);
  set_param(m, s->p_transient_filter, c.transient);
  set_param(m, s->p_mode, c.mode);
  set_param(m, s->p_choc, c.choc);
  s->silent_count = 100;  // the first note attacks
  std::vector<float> sound, fundamental;
  for (int b = 0; b < kRenderFrames / kRenderBlock; ++b) {
    // note 60 from block 0, a legato step to 62 at block 16, a leap to 72
    // (above the register hole's note) at block 28, the release at block 40.
    const float pitch = b < 16 ? 0.0f : (b < 28 ? 2 / 12.0f : 1.0f);
    rig.fill(1, pitch, kRenderBlock);
    rig.fill(2, 0.7f, kRenderBlock);
    rig.fill(3, b < 40 ? 1.0f : 0.0f, kRenderBlock);
    if (b == 16 || b == 28)
      rig.in(3)[0] = 0.0f;
    rig.run(kRenderBlock);
    for (int i = 0; i < kRenderBlock; ++i) {
      sound.push_back(rig.out(1)[i]);
      fundamental.push_back(rig.out(2)[i]);
    }
  }
  sound.insert(sound.end(), fundamental.begin(), fundamental.end());
  return sound;
}

TEST(BrassRender, OutputMatchesTheStoredRender) {
  std::vector<float> all;
  for (const Scenario& c : kScenarios) {
    const std::vector<float> r = render_brass(c);
    all.insert(all.end(), r.begin(), r.end());
  }
  if (const char* record = std::getenv("KVF_RECORD_REFERENCE")) {
    std::FILE* f = std::fopen(record, "wb");
    ASSERT_NE(f, nullptr) << record;
    ASSERT_EQ(std::fwrite(all.data(), sizeof(float), all.size(), f), all.size());
    std::fclose(f);
    GTEST_SKIP() << "recorded " << record;
  }
  const std::string path = std::string(KVF_SOURCE_DIR) + "/tests/data/brass_render.f32";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::vector<float> want(all.size());
  const size_t got = std::fread(want.data(), sizeof(float), want.size(), f);
  std::fclose(f);
  ASSERT_EQ(got, want.size());
  const char* outputs[] = {"sound", "fundamental"};
  for (size_t c = 0; c < sizeof kScenarios / sizeof *kScenarios; ++c)
    for (int o = 0; o < 2; ++o) {
      const size_t base = (2 * c + o) * kRenderFrames;
      double err = 0, norm = 0;
      for (size_t i = base; i < base + kRenderFrames; ++i) {
        const double w = want[i], g = all[i];
        ASSERT_TRUE(std::isfinite(g)) << i;
        err += (g - w) * (g - w);
        norm += w * w;
      }
      ASSERT_GT(norm, 0.0) << kScenarios[c].name << " " << outputs[o];
      EXPECT_LE(std::sqrt(err / norm), 1e-6)
          << kScenarios[c].name << " " << outputs[o] << ": " << std::sqrt(err / norm);
    }
}

}  // namespace
