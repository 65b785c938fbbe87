// "peak_limiter": the output stage's limiter, which delays nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modules/effects/peak_limiter.h"
#include "tests/modules/effects/band_response.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"

using namespace effects_test;

namespace {

constexpr int kPeakBlock = 512;
constexpr int kPeakHoldFrames = 662;  // 15 ms at 44.1 kHz
const float kPeakThreshold = static_cast<float>(std::pow(10.0, -4.0 / 20.0));

t_peak_limiter* peakRecord(t_module* m) { return reinterpret_cast<t_peak_limiter*>(m); }

// A limiter of the instrument's settings (-4 dBFS, 15 ms hold, 10 ms
// release) with blocks of its own: run() feeds both channels block by
// block and keeps both outputs.
struct PeakRig {
  t_module* m = create_peak_limiter("44100 512 -4 15 10 limiter");
  RecordGuard guard{m};
  TestPorts ports{m, kPeakBlock};
  PostLog log;
  std::vector<float> left, right;

  PeakRig() { m->gui_writer = &log; }
  void run(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t done = 0; done < a.size(); done += kPeakBlock) {
      const size_t n = std::min<size_t>(kPeakBlock, a.size() - done);
      std::copy(a.begin() + done, a.begin() + done + n, ports.in(1).begin());
      std::copy(b.begin() + done, b.begin() + done + n, ports.in(2).begin());
      m->process(m, static_cast<int>(n));
      left.insert(left.end(), ports.out(1).begin(), ports.out(1).begin() + n);
      right.insert(right.end(), ports.out(2).begin(), ports.out(2).begin() + n);
    }
  }
};

// Noise of the C library's classic generator, scaled to `peak`.
std::vector<float> peakNoise(size_t n, float peak, unsigned seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    seed = seed * 214013u + 2531011u;
    v = peak * (static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f);
  }
  return x;
}

bool peakSameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

}  // namespace

// Below its threshold the limiter passes both channels to the bit, block
// after block, and posts nothing; after a peak, once it has let go and come
// to rest (15 ms of hold and about 125 ms of release from a reduction of
// 13.5 dB), it passes them to the bit again.
TEST(PeakLimiter, BelowItsThresholdItPassesToTheBit) {
  PeakRig rig;
  const size_t n = 20 * kPeakBlock;
  const std::vector<float> a = peakNoise(n, kPeakThreshold, 1), b = peakNoise(n, 0.5f * kPeakThreshold, 2);
  rig.run(a, b);
  EXPECT_TRUE(peakSameBits(rig.left.data(), a.data(), n));
  EXPECT_TRUE(peakSameBits(rig.right.data(), b.data(), n));
  EXPECT_TRUE(rig.log.posts.empty());

  std::vector<float> peak = peakNoise(kPeakBlock, kPeakThreshold, 3);
  peak[100] = 3.0f;
  rig.run(peak, peak);
  EXPECT_FALSE(peakRecord(rig.m)->resting);
  rig.run(a, b);
  EXPECT_TRUE(peakRecord(rig.m)->resting);
  const size_t rested = 14 * kPeakBlock;  // within 160 ms of the peak
  EXPECT_FALSE(peakSameBits(rig.left.data() + n + kPeakBlock, a.data(), kPeakBlock));
  EXPECT_TRUE(peakSameBits(rig.left.data() + n + kPeakBlock + rested, a.data() + rested, n - rested));
  EXPECT_TRUE(peakSameBits(rig.right.data() + n + kPeakBlock + rested, b.data() + rested, n - rested));
}

// No sample leaves above the threshold, whatever comes in: a step to four
// times it, a single sample a hundred times over it after silence, loud
// noise, a low sine swelling past it (its gain holding through each half
// cycle), a peak on one channel only. Both channels take one gain, so the
// quiet channel follows the loud one's.
TEST(PeakLimiter, NoSampleLeavesAboveItsThreshold) {
  const size_t n = 6 * kPeakBlock;
  struct Case {
    const char* name;
    std::vector<float> a, b;
  };
  std::vector<Case> cases;
  std::vector<float> step(n, 0.0f), spike(n, 0.0f), swell(n), quiet = peakNoise(n, 0.1f * kPeakThreshold, 4);
  std::fill(step.begin() + 700, step.end(), 4.0f * kPeakThreshold);
  spike[1000] = -100.0f * kPeakThreshold;
  for (size_t i = 0; i < n; ++i)
    swell[i] = 6.0f * kPeakThreshold * static_cast<float>(i) / n * std::sin(2.0f * 3.14159265f * 40.0f * i / 44100.0f);
  cases.push_back({"step", step, step});
  cases.push_back({"spike", spike, quiet});
  cases.push_back({"loud noise", peakNoise(n, 8.0f * kPeakThreshold, 5), quiet});
  cases.push_back({"swelling low sine", swell, swell});
  cases.push_back({"right alone", quiet, peakNoise(n, 3.0f * kPeakThreshold, 6)});
  for (const Case& c : cases) {
    PeakRig rig;
    rig.run(c.a, c.b);
    float most = 0.0f;
    double link = 0.0;
    for (size_t i = 0; i < n; ++i) {
      most = std::max({most, std::fabs(rig.left[i]), std::fabs(rig.right[i])});
      if (std::fabs(c.a[i]) > 1e-3f && std::fabs(c.b[i]) > 1e-3f)
        link = std::max(link, std::fabs(static_cast<double>(rig.left[i]) / c.a[i] - static_cast<double>(rig.right[i]) / c.b[i]));
    }
    EXPECT_LE(most, kPeakThreshold * (1.0f + 1e-6f)) << c.name;
    EXPECT_LE(link, 1e-6) << c.name << ": both channels take one gain";
  }
}

// A reduction of 6.02 dB (a constant twice the threshold, which leaves at
// the threshold exactly) holds for 15 ms after the input falls to half the
// threshold, then comes back as the compressors' one-pole of 10 ms does
// (scipy's bilinear design of 1000 / (2 pi 10) Hz, run from rest at 2 on
// a reduction of 1 asked): within 0.5 dB 28 ms after the hold, 43 ms
// after the peak; then the limiter rests and passes the input to the bit.
TEST(PeakLimiter, TheGainHoldsAndComesBackAlongItsRelease) {
  constexpr int kRelease = 6000;
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\nfs = 44100.0\nfc = 1000.0 / (2 * np.pi * 10.0)\n"
        "wc = 2 * fs * np.tan(np.pi * fc / fs)\nb, a = signal.bilinear([wc], [1, wc], fs)\n"
        "y = signal.lfilter(b, a, np.ones("
     << kRelease << "), zi=signal.lfiltic(b, a, [2.0], [2.0]))[0]\nprint(*y)\n";
  const std::vector<double> y = modal_test::python_numbers(py.str());
  ASSERT_EQ(y.size(), static_cast<size_t>(kRelease)) << "python3 with scipy is needed";

  PeakRig rig;
  const size_t peak = 2 * kPeakBlock, n = peak + kPeakHoldFrames + kRelease + 4 * kPeakBlock;
  std::vector<float> x(n, 0.5f * kPeakThreshold);
  std::fill(x.begin(), x.begin() + peak, 2.0f * kPeakThreshold);
  rig.run(x, x);
  for (size_t i = 0; i < peak; ++i) {
    ASSERT_LE(rig.left[i], kPeakThreshold) << i;
    ASSERT_NEAR(rig.left[i], kPeakThreshold, 1e-6f * kPeakThreshold) << i;
  }
  for (size_t i = peak; i < peak + kPeakHoldFrames; ++i) ASSERT_NEAR(rig.left[i] / x[i], 0.5, 2e-5) << i;
  const double halfDb = std::pow(10.0, -0.5 / 20);
  size_t within = 0, expectedWithin = 0;  // frames after the hold to within 0.5 dB
  for (int k = 0; k < kRelease; ++k) {
    const size_t i = peak + kPeakHoldFrames + static_cast<size_t>(k);
    const double gain = rig.left[i] / x[i], expected = 1.0 / std::max(y[k], 1.0);
    ASSERT_NEAR(gain, expected, 1e-4 * expected) << k;
    if (within == 0 && gain >= halfDb) within = static_cast<size_t>(k);
    if (expectedWithin == 0 && expected >= halfDb) expectedWithin = static_cast<size_t>(k);
  }
  EXPECT_NEAR(static_cast<double>(within), static_cast<double>(expectedWithin), 1.0);
  std::printf("within 0.5 dB %.1f ms after the hold, %.1f ms after the peak\n", within / 44.1,
              (within + kPeakHoldFrames) / 44.1);
  EXPECT_LE((within + kPeakHoldFrames) / 44.1, 50.0);
  EXPECT_TRUE(peakRecord(rig.m)->resting);
  const size_t last = 2 * kPeakBlock;
  EXPECT_TRUE(peakSameBits(rig.left.data() + n - last, x.data() + n - last, last));
}

// Inputs declared to hold through a block (a quiet output's zeros) at rest:
// the outputs hold the same, declared so, and a second such block leaves
// them as they are (their blocks' stamps stay); a block that moves declares
// nothing. A held value above the threshold is limited as any other.
TEST(PeakLimiter, AQuietOutputRestsDeclaredHeld) {
  ModuleRig rig(create_peak_limiter("44100 512 -4 15 10 limiter"), {1, 2}, {1, 2}, kPeakBlock);
  auto block = [&](bool held) {
    for (int k = 1; k <= 2; ++k) module_set_output_held(rig.source, k, held ? kPeakBlock : 0);
    rig.run(kPeakBlock);
  };
  block(true);
  EXPECT_EQ(module_output_held(rig.module, 1), kPeakBlock);
  EXPECT_EQ(module_output_held(rig.module, 2), kPeakBlock);
  EXPECT_EQ(std::vector<float>(rig.out(1), rig.out(1) + kPeakBlock), std::vector<float>(kPeakBlock, 0.0f));
  const unsigned stamp = module_output_stamp(rig.module, 1);
  block(true);
  EXPECT_EQ(module_output_stamp(rig.module, 1), stamp);

  rig.in(1)[10] = 0.1f;
  block(false);
  EXPECT_EQ(module_output_held(rig.module, 1), 0);
  EXPECT_EQ(rig.out(1)[10], 0.1f);

  rig.fill(1, 2.0f * kPeakThreshold, kPeakBlock);
  block(true);
  EXPECT_EQ(module_output_held(rig.module, 1), 0);
  EXPECT_NEAR(rig.out(1)[kPeakBlock - 1], kPeakThreshold, 1e-6f * kPeakThreshold);
}

// Every 2000 frames or so the deepest reduction of the stretch goes to the
// editor in dB (id 42), when it changed: a peak twice the threshold posts
// 6.02 dB, the release a lesser figure, the rest 0.
TEST(PeakLimiter, PostsTheDeepestReductionOfEachStretch) {
  PeakRig rig;
  std::vector<float> x(40 * kPeakBlock, 0.0f);
  std::fill(x.begin() + 100, x.begin() + 200, 2.0f * kPeakThreshold);
  rig.run(x, x);
  const std::vector<PostLog::Post> posts = rig.log.take();
  ASSERT_GE(posts.size(), 3u);
  EXPECT_EQ(posts.front().call, 'f');
  EXPECT_EQ(posts.front().id, 42);
  EXPECT_NEAR(posts.front().value, 20 * std::log10(2.0), 1e-4);
  for (size_t k = 1; k < posts.size(); ++k) EXPECT_LT(posts[k].value, posts[k - 1].value) << k;
  EXPECT_EQ(posts.back().value, 0.0f);
}

// A creation line that gives some of its values, or one out of its range,
// is refused (one without them takes the instrument's: -4 dBFS, 15 ms,
// 10 ms); broken samples (NaN, infinite) pass on as they are (the host
// writes them as 0) and hold no gain down: what follows passes, or is
// limited, as it would be.
TEST(PeakLimiter, BadLinesAndBrokenSamples) {
  for (const char* line : {"44100 512 -4 limiter", "44100 512 -4 15 limiter", "44100 512 0.5 15 10 limiter",
                           "44100 512 -61 15 10 limiter", "44100 512 -4 -1 10 limiter",
                           "44100 512 -4 1001 10 limiter", "44100 512 -4 15 0.05 limiter",
                           "44100 512 nan 15 10 limiter", "44100 512 -4 15 10"})
    EXPECT_EQ(create_peak_limiter(line), nullptr) << line;
  t_module* plain = create_peak_limiter("48000 512 limiter");
  ASSERT_NE(plain, nullptr);
  RecordGuard plainGuard(plain);
  EXPECT_EQ(peakRecord(plain)->threshold, kPeakThreshold);
  EXPECT_EQ(peakRecord(plain)->hold_frames, 720);

  PeakRig rig;
  std::vector<float> x = peakNoise(4 * kPeakBlock, kPeakThreshold, 7);
  x[10] = std::numeric_limits<float>::quiet_NaN();
  x[20] = std::numeric_limits<float>::infinity();
  x[30] = -std::numeric_limits<float>::infinity();
  rig.run(x, x);
  EXPECT_TRUE(std::isnan(rig.left[10]));
  EXPECT_EQ(rig.left[20], x[20]);
  EXPECT_EQ(rig.left[30], x[30]);
  EXPECT_TRUE(peakSameBits(rig.left.data() + 31, x.data() + 31, x.size() - 31));
  EXPECT_TRUE(peakRecord(rig.m)->resting);
  std::vector<float> loud(kPeakBlock, 2.0f * kPeakThreshold);
  rig.run(loud, loud);
  EXPECT_NEAR(rig.left.back(), kPeakThreshold, 1e-6f * kPeakThreshold);
}
