// A bore at rest: once its pressure and flow rings hold only 0 the process
// leaves the sums over them out. A note played after a long silence must sound exactly as
// it does when the process keeps computing every sum (forced here by
// marking the rings as recently written before each block).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "random15.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int kRestBlock = 256;

struct Setting {
  const char* name;
  float loss_rad, choc, hole_closing_ms;
};

struct Render {
  std::vector<float> sound, fundamental;
  bool reached_rest = false;
};

// A note, its release, a silence longer than the rings, then a second note
// a tone higher and its release.
Render render_rest(const Setting& c, bool full_sums) {
  kvf_srand(7);
  ModuleRig rig(create_brass("44100 256 horn"));
  BrassParameters* s = brass_state(rig.module);
  // The radiation taps (a loss below 1) read the sample being written.
  const std::pair<Parameter*, float> settings[] = {
      {&s->p_loss_embouchure_rad, c.loss_rad}, {&s->p_choc, c.choc}, {&s->p_hole_closing_time, c.hole_closing_ms}};
  for (const auto& [p, value] : settings) {
    p->setValue(value);
    brass_changed(rig.module, p->getId(), PARAM_CHANGED_BY_MESSAGE);
  }
  s->silent_count = 100;
  Render out;
  for (int b = 0; b < 160; ++b) {
    const bool second = b >= 120;
    const bool gate = b < 16 || (second && b < 140);
    rig.fill(1, second ? 2 / 12.0f : 0.0f, kRestBlock);
    rig.fill(2, 0.7f, kRestBlock);
    rig.fill(3, gate ? 1.0f : 0.0f, kRestBlock);
    if (full_sums)
      s->rest_samples = 0;
    rig.run(kRestBlock);
    out.reached_rest = out.reached_rest || s->rest_samples == kBrassRing;
    out.sound.insert(out.sound.end(), rig.out(1), rig.out(1) + kRestBlock);
    out.fundamental.insert(out.fundamental.end(), rig.out(2), rig.out(2) + kRestBlock);
  }
  return out;
}

TEST(BrassRest, ANoteAfterSilenceSoundsAsWithEverySumMade) {
  const Setting settings[] = {{"plain", 1, 0, 200}, {"radiation taps", 0.5f, 0, 0}};
  for (const Setting& c : settings) {
    SCOPED_TRACE(c.name);
    const Render fast = render_rest(c, false), full = render_rest(c, true);
    EXPECT_TRUE(fast.reached_rest);
    EXPECT_FALSE(full.reached_rest);
    ASSERT_EQ(fast.sound.size(), full.sound.size());
    double energy = 0;
    for (size_t i = 0; i < fast.sound.size(); ++i) {
      ASSERT_EQ(fast.sound[i], full.sound[i]) << i;
      ASSERT_EQ(fast.fundamental[i], full.fundamental[i]) << i;
      if (i >= 120 * kRestBlock)
        energy += double(fast.sound[i]) * fast.sound[i];
    }
    // The second note sounds.
    EXPECT_GT(energy, 0.0);
  }
}

}  // namespace
