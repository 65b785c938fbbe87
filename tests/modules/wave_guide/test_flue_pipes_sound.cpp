// The organ and the flute oscillate by themselves under a constant driving
// pressure: their tones settle to a periodic wave whose fundamental lies at
// the note's equal-tempered pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "tests/support/module_rig.h"
#include "tests/support/pitch_estimate.h"

namespace {

constexpr double kRate = 44100.0;

// Renders seconds of a held note: gate 1, a constant pressure, the note's pitch.
std::vector<float> render_note(t_module* module, int note, float pressure, double seconds) {
  ModuleRig rig(module);
  std::vector<float> out;
  const int blocks = static_cast<int>(seconds * kRate / 1024);
  for (int b = 0; b < blocks; ++b) {
    rig.fill(1, 1.0f);
    rig.fill(2, pressure);
    rig.fill(3, static_cast<float>((note - 60) / 12.0));
    rig.run(1024);
    out.insert(out.end(), rig.out(1), rig.out(1) + 1024);
  }
  return out;
}

// Normalised autocorrelation of x[from, to) at a lag.
double correlation(const std::vector<float>& x, size_t from, size_t to, size_t lag) {
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = from; i + lag < to; ++i) {
    xy += double(x[i]) * x[i + lag];
    xx += double(x[i]) * x[i];
    yy += double(x[i + lag]) * x[i + lag];
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

struct Case {
  const char* type;
  t_module* (*create)(const char*);
  int note;
};

// Fundamental of the last second of two, after checking the tone is there
// and repeats itself period after period.
double settled_fundamental(const Case& c) {
  const std::vector<float> y = render_note(c.create("44100 1024 pipe"), c.note, 1.0f, 2.0);
  const size_t from = y.size() / 2, to = y.size();
  double energy = 0;
  for (size_t i = from; i < to; ++i) energy += double(y[i]) * y[i];
  EXPECT_GT(std::sqrt(energy / double(to - from)), 1e-3) << c.type << " " << c.note << " sounds";
  const double f = kvf_test::estimateFundamental(y, from, to, kRate, 50.0, 2000.0);
  if (f <= 0) return 0;
  const size_t period = static_cast<size_t>(std::lround(kRate / f));
  EXPECT_GT(correlation(y, from, to, period), 0.9) << c.type << " " << c.note << " is periodic";
  return f;
}

TEST(FluePipesSound, HeldNotesSettleAtTheirPitch) {
  const Case cases[] = {{"organ", create_organ, 48},           {"organ", create_organ, 60},
                        {"organ", create_organ, 72},           {"flute", create_flute_resonator, 60},
                        {"flute", create_flute_resonator, 67}, {"flute", create_flute_resonator, 72}};
  double measured[6];
  for (int i = 0; i < 6; ++i) {
    measured[i] = settled_fundamental(cases[i]);
    EXPECT_NEAR(kvf_test::cents(measured[i], kvf_test::noteFrequency(cases[i].note)), 0.0, 100.0)
        << cases[i].type << " " << cases[i].note << " at " << measured[i] << " Hz";
  }
  EXPECT_NEAR(measured[1] / measured[0], 2.0, 0.04) << "organ 48 to 60";
  EXPECT_NEAR(measured[2] / measured[1], 2.0, 0.04) << "organ 60 to 72";
  EXPECT_NEAR(measured[5] / measured[3], 2.0, 0.04) << "flute 60 to 72";
}

}  // namespace
