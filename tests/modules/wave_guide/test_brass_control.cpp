// The brass model's note, envelope and wheel control and the safety of its
// signal path, sample by sample through its process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "modules/wave_guide/brass.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"

namespace {

class Posts : public KvfGuiQueueWriter {
public:
  std::vector<int> ids;
  void write(t_message*) override {}
  void postInt(t_module*, int id, int) override { ids.push_back(id); }
};

// Inputs: 1 pitch, 2 pressure, 3 gate, 4 vibrato, 5 wheel, 6 breath, 7 bend.
class BrassControl : public ::testing::Test {
protected:
  void SetUp() override {
    rig = std::make_unique<ModuleRig>(create_brass("44100 256 horn"));
    s = brass_state(rig->module);
  }
  // Runs `frames` samples with these inputs held.
  void run(int frames, float gate, float pitch = 0.0f, float pressure = 0.7f, float wheel = 0.0f) {
    while (frames > 0) {
      const int n = frames < 256 ? frames : 256;
      rig->fill(1, pitch, n);
      rig->fill(2, pressure, n);
      rig->fill(3, gate, n);
      rig->fill(5, wheel, n);
      rig->run(n);
      frames -= n;
    }
  }
  bool rings_finite() const {
    for (double* line : s->lines)
      for (int k = 0; k < kBrassRing; ++k)
        if (!std::isfinite(line[k]))
          return false;
    return true;
  }
  std::unique_ptr<ModuleRig> rig;
  BrassParameters* s = nullptr;
};

TEST_F(BrassControl, TableLookup) {
  EXPECT_EQ(brass_table_lookup(s, 0.0), 0.0);
  EXPECT_EQ(brass_table_lookup(s, 9.9999924), 1.0);
  EXPECT_EQ(brass_table_lookup(s, -12.0), -1.0);
  EXPECT_NEAR(brass_table_lookup(s, 0.5), std::tanh(0.5), 1e-5);
  EXPECT_NEAR(brass_table_lookup(s, -2.0), std::tanh(-2.0), 1e-5);
}

TEST_F(BrassControl, GateEdgesAndNotes) {
  run(10, 0.5f);
  EXPECT_EQ(s->note_sounding, 0) << "a step of 0.5 is no edge";
  run(10, 1.0f);
  EXPECT_EQ(s->note_sounding, 0);
  run(10, 0.0f);
  run(10, 1.0f, 1.0f);
  EXPECT_EQ(s->note_sounding, 1);
  EXPECT_EQ(s->note, 72);
  EXPECT_EQ(s->note_prev, 60);
  run(10, 0.0f, 1.0f);
  EXPECT_EQ(s->note_sounding, 0);
  EXPECT_EQ(s->envelope_state, 90);
  // A pitch outside the keyboard keeps the note but still attacks.
  run(10, 1.0f, -6.0f);
  EXPECT_EQ(s->note, 72);
  EXPECT_EQ(s->note_sounding, 1);
  EXPECT_EQ(s->envelope_state, 87);
}

TEST_F(BrassControl, NoteOnLoadsAndPostsTheNotesSettings) {
  Posts posts;
  rig->module->gui_writer = &posts;
  s->reed_mass[64] = 0.04f;
  run(1, 1.0f, 4 / 12.0f);
  const std::vector<int> expected = {57, 56, 93, 94, 49, 13, 27, 19, 16, 11, 15, 127, 129, 133,
                                     73, 24, 63, 32};
  EXPECT_EQ(posts.ids, expected);
  EXPECT_EQ(s->p_reed_mu.value(), 0.04f);
  EXPECT_EQ(s->note, 64);
  rig->module->gui_writer = nullptr;
}

TEST_F(BrassControl, EnvelopeRunsThroughItsStates) {
  // The first note joins the silence of creation: a legato glide of 30 ms.
  run(1, 1.0f);
  EXPECT_EQ(s->envelope_state, 87);
  run(s->N_legato + 2, 1.0f);
  EXPECT_EQ(s->envelope_state, 89);
  const double gmin = s->gamma_min[60], range = s->gamma_max[60] - gmin;
  EXPECT_DOUBLE_EQ(s->gamma_env, gmin + range * 88 * 0.007874015748031496);
  // Sustained for "sustain_time_auto", then released by itself.
  run(s->N_sustain_auto + 10, 1.0f);
  EXPECT_EQ(s->envelope_state, 90);
  EXPECT_EQ(s->note_sounding, 1);
  run(s->N_release_auto + 100, 1.0f);
  EXPECT_EQ(s->gamma_env, 0.0);
  EXPECT_GT(s->silent_count, 20);
  // A note-off restarts the count of silent samples; after 20 of them the
  // next note is a fresh attack.
  run(1, 0.0f);
  EXPECT_LE(s->silent_count, 1);
  run(25, 0.0f);
  run(1, 1.0f);
  EXPECT_EQ(s->legato, 0);
  EXPECT_EQ(s->envelope_state, 87);
}

TEST_F(BrassControl, NoteOffAtZeroPressureLeavesZeta) {
  s->zeta = 0.3;
  run(1, 1.0f, 0.0f, 0.0f);
  run(1, 0.0f, 0.0f, 0.0f);
  const double zeta = s->zeta;
  EXPECT_EQ(s->velocity_level, 0);
  run(100, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(s->zeta, zeta);
}

TEST_F(BrassControl, TheWheelTakesOverOnlyWhenMoved) {
  // A fresh note (after a long silence) arms the wheel.
  s->silent_count = 100;
  run(1, 1.0f, 0.0f, 0.5f);
  const int h = s->velocity_level;
  EXPECT_EQ(h, 63);
  run(100, 1.0f, 0.0f, 0.5f, 0.0f);
  EXPECT_EQ(s->wheel_state, 99) << "an unchanged wheel never takes over";
  run(1, 1.0f, 0.0f, 0.5f, 0.2f);
  EXPECT_EQ(s->wheel_state, 100);
  EXPECT_EQ(s->wheel_follow_state, 101);
  run(1, 1.0f, 0.0f, 0.5f, 0.4f);
  EXPECT_EQ(s->wheel_follow_state, 101);
  run(1, 1.0f, 0.0f, 0.5f, 0.6f);
  EXPECT_EQ(s->wheel_follow_state, 103);
  run(1, 1.0f, 0.0f, 0.5f, 0.8f);
  EXPECT_EQ(s->velocity_level, 101);
  const double gmin = s->gamma_min[60], range = s->gamma_max[60] - gmin;
  EXPECT_DOUBLE_EQ(s->gamma_env_target, gmin + range * 101 * 0.007874015748031496);
}

TEST_F(BrassControl, BadInputsAndExtremeDelaysStayInTheRings) {
  for (int i = 0; i < 128; ++i) {
    s->tube_D[i] = 1 << 30;
    s->reg_D[i] = -5;
  }
  s->p_noise_gain.setValue(2);
  brass_changed(rig->module, 33, 1);
  s->p_reed_phase_lag.setValue(360);
  brass_changed(rig->module, 27, 2);
  s->p_hole_closing_time.setValue(50);
  brass_changed(rig->module, 30, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  run(300, 1.0f, nan, inf, nan);
  run(300, nan, 0.3f, 0.9f, inf);
  run(3000, 1.0f, 0.0f, 0.9f);
  EXPECT_TRUE(rings_finite());
  EXPECT_EQ(s->bore_delay[60], 8186);
  EXPECT_EQ(s->reg_delay[60], 1);
}

}  // namespace
