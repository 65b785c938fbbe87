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

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(to - from));
}

TEST(FluePipesSound, Probe) {
  for (int note : {48, 60, 72}) {
    auto y = render_note(create_organ("44100 1024 o"), note, 1.0f, 1.5);
    double f = kvf_test::estimateFundamental(y, y.size() / 2, y.size(), kRate, 50, 2000);
    std::printf("organ %d rms %g f %g expect %g\n", note, rms(y, y.size()/2, y.size()), f, kvf_test::noteFrequency(note));
  }
  for (int note : {60, 67, 72}) {
    auto y = render_note(create_flute_resonator("44100 1024 f"), note, 1.0f, 1.5);
    double f = kvf_test::estimateFundamental(y, y.size() / 2, y.size(), kRate, 50, 2000);
    std::printf("flute %d rms %g f %g expect %g\n", note, rms(y, y.size()/2, y.size()), f, kvf_test::noteFrequency(note));
  }
}

}  // namespace
