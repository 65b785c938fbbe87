// The value-message flanger and stereo chorus: laws, slewing, inv, state
// text, the flanger's impulse response against a numpy model, bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modules/effects/flanger.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/support/command_output.h"

using namespace delay_test;

namespace {

t_flanger* fl(const Rig& r) { return reinterpret_cast<t_flanger*>(r.module()); }
t_stereo_chorus* sc(const Rig& r) { return reinterpret_cast<t_stereo_chorus*>(r.module()); }

// The message ids each type gives its delay, feedback and ms report, and the
// first channel of each.
struct Kind {
  const char* name;
  t_module* (*create)(const char*);
  int feedback_id;
  int ms_id;
  int inputs;
};
const Kind kKinds[] = {{"flanger", create_flanger, 2, 5, 2}, {"stereo_chorus", create_stereo_chorus, 3, 8, 3}};

t_flanger_channel* first_channel(const Rig& r, const Kind& k) {
  return k.create == create_flanger ? &fl(r)->channel : &sc(r)->left;
}

TEST(FlangerAndStereoChorus, LawsAndReports) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Rig r(k.create("44100 1024 0.01 0.25 0 1 x"));
    ASSERT_NE(r.module(), nullptr);
    EXPECT_FLOAT_EQ(first_channel(r, k)->fractional, 0.01f * 44100.0f - 0.5f);
    r.set(1, 127);
    EXPECT_FLOAT_EQ(first_channel(r, k)->fractional, 4096.0f);
    EXPECT_EQ(r.get(k.ms_id), 92);
    EXPECT_EQ(r.get(1), 127);
    r.set(1, 0);
    EXPECT_EQ(r.get(k.ms_id), 0);
    EXPECT_EQ(r.get(1), 0);
    r.set(k.feedback_id, 127);
    EXPECT_EQ(k.create == create_flanger ? fl(r)->feedback : sc(r)->feedback_l, 0.9921875f);
    EXPECT_EQ(r.get(k.feedback_id), 127);
    // A message of another kind changes nothing.
    r.set(k.feedback_id, 3, 7);
    EXPECT_EQ(r.get(k.feedback_id), 127);
    // A delay change glides one frame a sample.
    r.set(1, 64);
    const int target = static_cast<int>(first_channel(r, k)->fractional);
    std::vector<std::vector<float>> in(static_cast<size_t>(k.inputs), std::vector<float>(1));
    int before = first_channel(r, k)->voice.delay;
    for (int i = 0; i < 50; ++i) {
      r.run(in);
      const int now = first_channel(r, k)->voice.delay;
      EXPECT_EQ(now, before + 1);
      before = now;
    }
    EXPECT_LT(before, target);
  }
}

TEST(FlangerAndStereoChorus, InvLengthensLeftAndShortensRight) {
  Rig r(create_stereo_chorus("44100 1024 0.01 0 0.5 1 x"));
  r.set(10, 1);
  EXPECT_EQ(r.get(10), 1);
  std::vector<float> zero(2000, 0.0f), one(2000, 1.0f);
  r.run({zero, zero, one});
  const float base = 0.01f * 44100.0f - 0.5f;
  EXPECT_EQ(sc(r)->left.voice.delay, static_cast<int>(base * 1.5f));
  EXPECT_EQ(sc(r)->right.voice.delay, static_cast<int>(base * 0.5f));
}

TEST(FlangerAndStereoChorus, StateTextKeysAndPosts) {
  Rig f(create_flanger("44100 1024 0.01 0.5 0.25 0.75 x"));
  EXPECT_EQ(f.save(),
            "   delay          0.01\n   sample_fdelay  440.5\n   sample_idelay  440\n"
            "   feedback       0.5\n   modulation     0.25\n   depth          0.75\n");
  f.load("delay 0.02 sample_idelay 500 feedback 0.125 }");
  EXPECT_FLOAT_EQ(fl(f)->channel.fractional, 0.02f * 44100.0f - 0.5f);
  EXPECT_EQ(fl(f)->channel.voice.delay, 440);
  EXPECT_EQ(fl(f)->feedback, 0.125f);
  EXPECT_EQ(f.gui.ids(), (std::vector<int>{1, 2, 3, 4, 5}));

  Rig c(create_stereo_chorus("44100 1024 0.01 0.5 0.25 0.75 x"));
  const std::string text = c.save();
  EXPECT_NE(text.find("   delay_l          0.01\n"), std::string::npos);
  EXPECT_NE(text.find("   sample_idelay_r  440\n"), std::string::npos);
  EXPECT_NE(text.find("   feedback_c       0\n"), std::string::npos);
  EXPECT_NE(text.find("   inv              0\n"), std::string::npos);
  c.load("delay_r 0.02 sample_idelay_l 500 feedback_c 0.25 inv 1 }");
  EXPECT_EQ(sc(c)->left.voice.delay, 440);
  EXPECT_FLOAT_EQ(sc(c)->right.fractional, 0.02f * 44100.0f - 0.5f);
  EXPECT_EQ(sc(c)->feedback_c, 0.25f);
  EXPECT_EQ(sc(c)->inv, 1);
  EXPECT_EQ(c.gui.ids(), (std::vector<int>{1, 2, 3, 5, 4, 6, 7, 8, 9, 10}));
}

// y[n] = w0 l[n-I] + w1 l[n-I-1] + w2 l[n-I-2], l[n] = x[n] + g y[n],
// out = depth y + (1 - depth) x, with the Lagrange weights at 0.5 + k/64.
TEST(FlangerAndStereoChorus, FlangerImpulseResponseMatchesModel) {
  // delay x rate - 0.5 = 20.25: I = 20, k = 16.
  const double seconds = 20.75 / 44100.0;
  char line[128];
  std::snprintf(line, sizeof line, "44100 1024 %.12g 0.6 0 0.7 f", seconds);
  Rig r(create_flanger(line));
  ASSERT_EQ(fl(r)->channel.voice.delay, 20);
  ASSERT_EQ(fl(r)->channel.voice.fraction, 16);
  const auto out = r.run({impulse(400), std::vector<float>(400)})[0];
  const auto py = kvf_test::run_python(
      "a = 0.5 + 16 / 64.0\n"
      "w = [(a - 1) * (a - 2) / 2, a * (2 - a), a * (a - 1) / 2]\n"
      "N = 400; l = [0.0] * N; x = [0.0] * N; x[0] = 1.0\n"
      "for n in range(N):\n"
      "    y = sum(w[j] * (l[n - 20 - j] if n - 20 - j >= 0 else 0.0) for j in range(3))\n"
      "    l[n] = x[n] + 0.6 * y\n"
      "    print(repr(0.7 * y + 0.3 * x[n]))\n");
  std::istringstream in(py.out);
  std::vector<double> want;
  for (double v; in >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_NEAR(out[i], want[i], 1e-6) << i;
}

TEST(FlangerAndStereoChorus, BadInputStaysInsideTheLines) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    for (const char* bad : {"", "x", "0 1024 0.01 0 0 1 x", "-44100 1024 0.01 0 0 1 x",
                            "nan 1024 0.01 0 0 1 x", "44100 1024 0.01 0 0 1", "44100 1024 0.01 0 x"})
      EXPECT_EQ(k.create(bad), nullptr) << bad;
    Rig r(k.create("44100 1024 0.01 0.5 1 1 x"));
    r.load("delay 5 delay_l 5 delay_r nan depth nan }");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> audio(3000, 0.5f), mod(3000);
    for (size_t i = 0; i < mod.size(); ++i)
      mod[i] = i % 3 == 0 ? 1e9f : (i % 3 == 1 ? -1e9f : nan);
    std::vector<std::vector<float>> in(static_cast<size_t>(k.inputs - 1), audio);
    in.push_back(mod);
    const auto out = r.run(in);
    for (const auto& o : out)
      for (float v : o)
        ASSERT_TRUE(std::isfinite(v));
    const int d = first_channel(r, k)->voice.delay;
    EXPECT_GE(d, 0);
    EXPECT_LE(d, kFlangerLineFrames - 3);
  }
}

}  // namespace
