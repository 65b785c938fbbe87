// The pitch shifter: delay of a fresh one, window and tap sweep, transposition
// measured by FFT (numpy), laws and state text, bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "modules/effects/shifter.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/support/command_output.h"

using namespace delay_test;

namespace {

t_shifter* sh(const Rig& r) { return reinterpret_cast<t_shifter*>(r.module()); }

std::vector<std::vector<float>> ports(const std::vector<float>& audio, float pitch = 0.0f) {
  return {audio, std::vector<float>(audio.size(), pitch), std::vector<float>(audio.size()),
          std::vector<float>(audio.size())};
}

TEST(Shifter, FreshOneIsAPureDelayOfOneWindow) {
  Rig r(create_shifter("44100 1024 s"));
  ASSERT_NE(r.module(), nullptr);
  const auto out = r.run(ports(impulse(1000, 10)))[0];
  // One window, 44100 / 261.6 = 168.6 frames, plus the half frame of the read.
  const auto p = peaks(out, 0.05f);
  ASSERT_FALSE(p.empty());
  double centre = 0.0, sum = 0.0;
  for (const auto& [i, v] : p) {
    centre += static_cast<double>(i) * v;
    sum += v;
  }
  EXPECT_NEAR(centre / sum - 10.0, 44100.0 / 261.6 + 0.5, 0.5);
  EXPECT_EQ(sh(r)->offset, 0.0f);
}

TEST(Shifter, WindowAndTapSweep) {
  // E = 1 (range position 3): b moves down one frame a sample, wrapping at 0
  // to the window; with input 2 at 1 the window is half as long.
  for (float pitch : {0.0f, 1.0f}) {
    Rig r(create_shifter("44100 1024 s"));
    r.set(1, 64);
    r.set(3, 3);
    const double z = 44100.0 / (261.6 * std::pow(2.0, static_cast<double>(pitch)));
    std::vector<float> b;
    for (int i = 0; i < 400; ++i) {
      r.run(ports(std::vector<float>(1), pitch));
      b.push_back(sh(r)->offset);
    }
    ASSERT_NEAR(b[0], z - 1.0, 0.05) << pitch;
    for (size_t i = 1; i < b.size(); ++i) {
      const double step = static_cast<double>(b[i - 1]) - b[i];
      if (step < 0.0)
        EXPECT_NEAR(step, 1.0 - z, 0.05) << i;
      else
        EXPECT_NEAR(step, 1.0, 1e-3) << i;
    }
  }
}

// A sine whose period is the window (middle C): the two taps, one window
// apart, are in phase, so the cross-fades leave a pure transposed sine.
TEST(Shifter, SineComesOutTransposed) {
  const double f0 = std::exp2(8.03133);
  for (float e : {1.0f, -1.0f, 0.5f, -0.5f}) {
    SCOPED_TRACE(e);
    Rig r(create_shifter("44100 1024 s"));
    r.load("coarse " + std::to_string(e) + " }");
    std::vector<float> sine(65536);
    for (size_t i = 0; i < sine.size(); ++i)
      sine[i] = static_cast<float>(std::sin(2.0 * M_PI * f0 * static_cast<double>(i) / 44100.0));
    const auto out = r.run(ports(sine))[0];
    const std::string path = testing::TempDir() + "shifter_out.f32";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data() + 1024), static_cast<long>((out.size() - 1024) * 4));
    const auto py = kvf_test::run_python(
        "import numpy as np\n"
        "x = np.fromfile('" + path + "', dtype=np.float32).astype(float)\n"
        "s = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
        "k = int(np.argmax(s)); a, b, c = np.log(s[k - 1:k + 2])\n"
        "print(repr((k + 0.5 * (a - c) / (a - 2 * b + c)) * 44100.0 / len(x)))\n");
    const double hz = std::atof(py.out.c_str());
    EXPECT_NEAR(1200.0 * std::log2(hz / (f0 * std::exp2(e))), 0.0, 5.0) << hz;
  }
}

TEST(Shifter, LawsAndStateText) {
  Rig r(create_shifter("44100 1024 s"));
  r.set(1, 64);
  EXPECT_NEAR(sh(r)->coarse, 0.0f, 3e-7f);
  EXPECT_EQ(r.get(1), 64);
  r.set(1, 127);
  EXPECT_NEAR(sh(r)->coarse, 3.2563796f, 1e-5f);
  r.set(1, 0);
  EXPECT_NEAR(sh(r)->coarse, -2.3874702f, 1e-6f);
  for (int p = 0; p <= 4; ++p) {
    r.set(3, static_cast<float>(p));
    EXPECT_EQ(r.get(3), p);
  }
  r.set(2, 64);
  EXPECT_EQ(r.get(2), 64);
  r.set(5, 32);
  EXPECT_EQ(r.get(5), 32);
  EXPECT_EQ(r.get(4), -77);
  r.gui.posts.clear();
  r.set(1, 64);
  r.set(3, 2);
  EXPECT_EQ(r.gui.ids(), (std::vector<int>{9, 9}));
  EXPECT_EQ(r.get(9), static_cast<int>(std::exp2(8.03133 + sh(r)->exponent)));
  EXPECT_EQ(r.rig.module->slot_number, 9);
  r.gui.posts.clear();
  r.load("coarse 1 fine 0.25 range -1 modulation1 0.5 modulation2 nan bogus 3 }");
  EXPECT_FLOAT_EQ(sh(r)->exponent, 0.25f);
  EXPECT_EQ(r.save(), "   coarse       1\n   fine         0.25\n   range        -1\n"
                      "   modulation1  0.5\n   modulation2  0\n");
  EXPECT_EQ(r.gui.ids(), (std::vector<int>{1, 2, 3, 5, 6, 9}));
}

TEST(Shifter, BadInputStaysInsideTheLine) {
  for (const char* bad : {"", "0 1024 s", "-44100 1024 s", "nan 1024 s", "44100 1024"})
    EXPECT_EQ(create_shifter(bad), nullptr) << bad;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Rig r(create_shifter("44100 1024 s"));
  r.set(5, 127);
  r.set(6, 127);
  std::vector<float> audio(3000, 0.5f), big(3000), pitch(3000, -20.0f);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = i % 3 == 0 ? 1e9f : (i % 3 == 1 ? -1e9f : nan);
  for (const auto& in : {std::vector<std::vector<float>>{audio, pitch, big, big},
                         std::vector<std::vector<float>>{audio, big, audio, audio}}) {
    const auto out = r.run(in);
    for (float v : out[0])
      ASSERT_TRUE(std::isfinite(v));
    EXPECT_GE(sh(r)->offset, 0.0f);
    EXPECT_LE(sh(r)->offset, (kShifterLineFrames - 3) * 0.5f);
  }
}

}  // namespace
