// An engine interface whose repository holds the test types of the
// scripted-engine tests and the whole catalogue, with one host block at a
// time run into two output vectors.
#pragma once

#include "tests/modular/test_voz_ozeva_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "catalogue/catalogue.h"

class CatalogueGraph : public vo_test::EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    fillTypeRepository(&repository);
  }

  // One block; both outputs start at 7 so that untouched frames show.
  void process(int frames) {
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
  }

  // frames in blocks of 256, the events of `events` in the first block;
  // answers the left output (the right one must be the same).
  std::vector<float> playStereo(int frames) {
    std::vector<float> all;
    while (frames > 0) {
      const int n = frames < 256 ? frames : 256;
      process(n);
      events.clear();
      EXPECT_EQ(left, right);
      all.insert(all.end(), left.begin(), left.end());
      frames -= n;
    }
    return all;
  }

  MidiEventList events;
  std::vector<float> left, right;
};

// Root mean square of x[from, to).
inline double rms_of(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Amplitude of the 441 Hz component of the last 1000 frames (a whole number of
// periods: 100 samples each at 44.1 kHz).
inline double amplitude_441(const std::vector<float>& x) {
  const size_t n = 1000, start = x.size() - n;
  double c = 0.0, s = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double phase = 2.0 * M_PI * 441.0 * static_cast<double>(start + i) / 44100.0;
    c += x[start + i] * std::cos(phase);
    s += x[start + i] * std::sin(phase);
  }
  return 2.0 * std::hypot(c, s) / static_cast<double>(n);
}

