// The brass model's pitch measurement, its corrections of a tuning value and
// the automatic tuning of one note.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "tests/modules/wave_guide/brass_rig.h"
#include "tests/support/module_rig.h"

namespace {

using BrassPitch = BrassRig;

TEST_F(BrassPitch, MeasuresThePeriodBetweenUpwardCrossings) {
  // Periods that fall between samples, so the sub-sample crossing matters.
  for (const double period : {168.77, 100.25, 40.5}) {
    make();
    const double seconds = period / 44100;
    double prev = std::sin(-2 * M_PI / period + 0.3);
    int crossings = 0;
    for (int n = 0; n < 20 * period; ++n) {
      const double fd = std::sin(2 * M_PI * n / period + 0.3);
      brass_measure_pitch(m.get(), fd, prev);
      if (prev < 0 && fd >= 0 && ++crossings >= 2) {
        EXPECT_NEAR(s->measured_period, seconds, 1e-6) << period << " crossing " << crossings;
        EXPECT_NEAR(s->pitch_ratio, s->note_period[s->note] / seconds, 1e-4);
        EXPECT_EQ(s->crossing_count, 0);
      }
      prev = fd;
    }
    EXPECT_GE(crossings, 19);
    EXPECT_EQ(s->signal_present, 0) << "a peak of 1 below the threshold of correction is not needed";
  }
}

// A due measurement judged at its ratio: which ratios correct the value at
// `tuning_value`, which mark the note in tune and which leave the verdict.
TEST_F(BrassPitch, JudgesTheRatio) {
  struct Case {
    double ratio;
    int direction;
    int verdict;  // 0: the verdict is left as it was
    double step;  // the change of the value, in first steps
  } const cases[] = {
      {1.0005, 1, 0, 0},  {0.9995, 1, 0, 0},  {1.0004, 1, 123, 0}, {0.9996, 1, 123, 0},
      {1.001, 1, 124, -1}, {0.99, 1, 124, +1}, {1.001, -1, 124, +1}, {0.95, -1, 124, -1},
      {1.06, 1, 0, 0},    {1.6, 1, 125, 0},   {0.8, 1, 0, 0},      {0.69, 1, 126, 0},
  };
  const double first = static_cast<double>(0.01f); // "tuning_param_first_step"
  for (const Case& c : cases) {
    s->baU = 0.5;
    s->tuning_value = &s->baU;
    s->tuning_direction = c.direction;
    s->first_correction = 1;
    s->pitch_verdict = 0;
    brass_judge_pitch(m.get(), c.ratio);
    EXPECT_EQ(s->pitch_verdict, c.verdict) << c.ratio;
    EXPECT_DOUBLE_EQ(s->baU, 0.5 + c.step * first) << c.ratio << " direction " << c.direction;
  }
}

// After a first step, a secant step on an error linear in the value lands
// on the value that cancels it, unless that lies beyond the bounds.
TEST_F(BrassPitch, SecantStepsTowardTheTargetWithinBounds) {
  struct Case {
    double target;
    double slope;  // Hz per unit of the value; 0: the error did not move
    double expected;
    int first_after;
  } const cases[] = {
      {0.8, 40, 0.8, 0},   {0.1, -25, 0.1, 0},    {-3.4, 3, -3.4, 0},
      {5.0, 40, 3.5, 1},   {-7.0, 40, -3.5, 1},
      {0.8, 0, 0.5 - 2 * static_cast<double>(0.01f), 0},  // a first step once more
  };
  for (const Case& c : cases) {
    s->baU = 0.5;
    s->tuning_value = &s->baU;
    s->tuning_direction = 1;
    s->tuning_min = -3.5;
    s->tuning_max = 3.5;
    s->first_correction = 1;
    auto error = [&](double v) { return c.slope == 0 ? 7.0 : c.slope * (v - c.target); };
    s->frequency_error = error(s->baU);
    brass_judge_pitch(m.get(), 1.01);
    ASSERT_DOUBLE_EQ(s->baU, 0.5 - static_cast<double>(0.01f));
    EXPECT_EQ(s->tuning_value_prev, 0.5);
    s->frequency_error = error(s->baU);
    brass_judge_pitch(m.get(), 1.01);
    EXPECT_NEAR(s->baU, c.expected, 1e-12) << c.target << ' ' << c.slope;
    EXPECT_EQ(s->first_correction, c.first_after) << c.target;
    EXPECT_TRUE(std::isfinite(s->baU));
  }
}

// The automatic tuning of note 60 in a rig where the test, not the sound,
// says when the note speaks and what the pitch verdict is: the fundamental
// band-pass is silenced, so the measurement never judges by itself.
TEST(BrassAutoTuning, OneNoteRunsEveryStateAndWritesBoundedTables) {
  ModuleRig rig(create_brass("44100 256 horn"));
  BrassParameters* s = brass_state(rig.module);
  s->p_tuning_switch.setValue(1);
  brass_changed(rig.module, s->p_tuning_switch.getId(), PARAM_CHANGED_BY_MESSAGE);
  ASSERT_EQ(s->tuning_on, 1);
  for (int n = 0; n < 128; ++n)
    for (int k = 0; k < 5; ++k)
      s->pitch_tracking_b[n][k] = s->pitch_tracking_a[n][k] = 0.0;

  std::vector<int> states;
  int downs = 0;
  for (int block = 0; block < 40000; ++block) {
    const int state = s->tuning_state;
    if (states.empty() || states.back() != state)
      states.push_back(state);
    if (state == BRASS_TUNING_IDLE && states.size() > 1)
      break;
    s->signal_present = 1;
    switch (state) {
    case 114:
      if (s->tuning_wait_done)
        s->pitch_verdict = 123;
      break;
    case 115:
    case 119:
    case 120:
      s->pitch_verdict = 123;
      break;
    case 116: // a few steps down, then the note stops speaking
      if (++downs < 5)
        s->pitch_verdict = 125;
      else
        s->signal_present = 0;
      break;
    default:
      break;
    }
    rig.fill(1, 0.0f, 32);
    rig.fill(2, 0.7f, 32);
    rig.fill(3, 1.0f, 32);
    rig.run(32);
  }
  EXPECT_EQ(states, (std::vector<int>{110, 114, 115, 116, 117, 118, 119, 120, 110}));
  const int e = 60;
  EXPECT_EQ(s->note, e);
  for (int k = 0; k < 128; ++k) {
    const double bau = s->reed_baU[e][k], zeta = s->zeta_tuning[e][k];
    EXPECT_TRUE(std::isfinite(bau) && bau >= -3.5 && bau <= 3.5) << k << ' ' << bau;
    EXPECT_TRUE(std::isfinite(zeta) && zeta >= 0.0 && zeta <= 4.0) << k << ' ' << zeta;
  }
  EXPECT_TRUE(std::isfinite(s->gamma_min[e]));
  EXPECT_LT(s->gamma_min[e], s->gamma_max[e]);
  EXPECT_GE(s->vel_ref_tuning[e], 0);
  EXPECT_LE(s->vel_ref_tuning[e], 127);
  EXPECT_EQ(s->envelope_state, 90) << "the run ends with a release";
}

}  // namespace
