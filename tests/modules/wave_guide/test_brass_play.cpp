// The brass model played: gate, pitch and pressure in, a periodic sound out.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/wave_guide/brass.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/pitch_estimate.h"

namespace {

class PostOrder : public KvfGuiQueueWriter {
public:
  std::vector<int> ids;
  void write(t_message*) override {}
  void postInt(t_module*, int id, int) override { ids.push_back(id); }
};

// A horn tuned by the phase-matching method, which sets the bore delays.
std::unique_ptr<ModuleRig> tuned_horn(const char* line = "44100 256 horn") {
  auto rig = std::make_unique<ModuleRig>(create_brass(line));
  BrassParameters* s = brass_state(rig->module);
  s->p_strong_reed.setValue(0);
  brass_changed(rig->module, 53, 2);
  s->p_tune_instrument.setValue(1);
  brass_changed(rig->module, 2, 2);
  return rig;
}

// Plays one note at constant pressure for `blocks` blocks of 256 frames.
void play(ModuleRig& rig, int note, float pressure, int blocks, std::vector<float>* sound,
          std::vector<float>* fundamental = nullptr) {
  for (int b = 0; b < blocks; ++b) {
    rig.fill(1, (note - 60) / 12.0f, 256);
    rig.fill(2, pressure, 256);
    rig.fill(3, 1.0f, 256);
    rig.run(256);
    for (int i = 0; i < 256; ++i) {
      sound->push_back(rig.out(1)[i]);
      if (fundamental)
        fundamental->push_back(rig.out(2)[i]);
    }
  }
}

double pitch_of(int note) {
  auto rig = tuned_horn();
  std::vector<float> sound;
  play(*rig, note, 0.7f, 150, &sound);
  // The sustain, before the automatic release after one second.
  return kvf_test::estimateFundamental(sound, 60 * 256, 150 * 256, 44100, 40, 2000);
}

TEST(BrassPlay, HeldNoteSoundsAtItsPitch) {
  auto rig = tuned_horn();
  PostOrder writer;
  rig->module->gui_writer = &writer;
  std::vector<float> sound, fundamental;
  play(*rig, 60, 0.7f, 150, &sound, &fundamental);
  double peak = 0;
  for (size_t i = 60 * 256; i < sound.size(); ++i) {
    ASSERT_TRUE(std::isfinite(sound[i])) << i;
    peak = std::max(peak, std::fabs(static_cast<double>(sound[i])));
  }
  EXPECT_GT(peak, 1e-3);
  const double f0 = kvf_test::estimateFundamental(sound, 60 * 256, 150 * 256, 44100, 40, 2000);
  const double f60 = 440 * std::pow(2.0, -9 / 12.0);
  EXPECT_LT(std::fabs(12 * std::log2(f0 / f60)), 1.0) << f0;
  // The fundamental output carries the same period.
  const double ff = kvf_test::estimateFundamental(fundamental, 60 * 256, 150 * 256, 44100, 40, 2000);
  EXPECT_NEAR(ff / f0, 1.0, 0.02) << ff;
  // Every block ends with the meter, U_a, the detected pitch and zeta.
  ASSERT_GE(writer.ids.size(), 4u);
  const std::vector<int> tail(writer.ids.end() - 4, writer.ids.end());
  EXPECT_EQ(tail, (std::vector<int>{73, 24, 63, 32}));
  rig->module->gui_writer = nullptr;
}

TEST(BrassPlay, OctavesMeasureAnOctaveApart) {
  const double low = pitch_of(48), high = pitch_of(60);
  ASSERT_GT(low, 0);
  EXPECT_NEAR(high / low, 2.0, 0.04) << low << ' ' << high;
}

}  // namespace
