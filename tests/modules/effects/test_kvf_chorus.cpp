// The multi-voice chorus and flanger family: start state, ramps, voice
// slewing, output mixes, reports, state text, and the flanger's impulse
// response against a numpy model of its recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "modules/effects/kvf_chorus.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/support/command_output.h"

using namespace delay_test;

namespace {

using Creator = t_module* (*)(const char*);

t_kvf_chorus* ch(const Rig& r) { return reinterpret_cast<t_kvf_chorus*>(r.module()); }

struct Type {
  const char* name;
  Creator create;
  int audio_inputs; // before the modulation input
  int mix_id;
};

const Type kTypes[] = {{"kvf_chorus", create_kvf_chorus, 1, 4},
                       {"kvf_stereo_chorus", create_kvf_stereo_chorus, 1, 5},
                       {"kvf_stst_chorus", create_kvf_stst_chorus, 2, 5},
                       {"kvf_flanger", create_kvf_flanger, 1, 4}};

// Inputs for a run: every audio input carries audio, the modulation input mod.
std::vector<std::vector<float>> inputs(const Type& t, const std::vector<float>& audio, const std::vector<float>& mod) {
  std::vector<std::vector<float>> in(static_cast<size_t>(t.audio_inputs), audio);
  in.push_back(mod);
  return in;
}

TEST(KvfChorus, StartStateAndTheFirstBlock) {
  for (const Type& t : kTypes) {
    SCOPED_TRACE(t.name);
    Rig r(t.create("44100 1024 c"));
    ASSERT_NE(r.module(), nullptr);
    const t_kvf_chorus* c = ch(r);
    const bool flanger = c->kind == KVF_FLANGER;
    EXPECT_STREQ(r.module()->type_id, c->kind == KVF_STST_CHORUS ? "kvf_stereo_chorus" : t.name);
    EXPECT_EQ(c->voices[0].delay, flanger ? 52 : 890);
    EXPECT_EQ(c->voices[0].fraction, flanger ? 26 : 20);
    EXPECT_EQ(c->voices[3].delay, c->voices[0].delay);
    EXPECT_EQ(c->write_index, flanger ? 52 : 8191);
    EXPECT_EQ(c->voices[0].read, flanger ? 0 : 8191 - 890);
    EXPECT_EQ(c->delay_ramp.value, flanger ? 1.2f : 20.2f) << "before the first block";
    // A block of no frames only sets the ramps up: loaded values jump.
    r.module()->process(r.module(), 0);
    EXPECT_EQ(c->delay_ramp.value, flanger ? 1.0f : 10.0f);
    EXPECT_EQ(c->base_delay, (flanger ? 0.0012f : 0.0202f) * 44100.0f - 0.5f);
    EXPECT_EQ(c->changed, 0);
    EXPECT_TRUE(r.gui.posts.empty());
    r.run(inputs(t, std::vector<float>(10, 0.0f), std::vector<float>(10, 0.0f)));
    EXPECT_EQ(c->base_delay, (flanger ? 1.0f : 10.0f) * 0.001f * 44100.0f - 0.5f);
  }
}

TEST(KvfChorus, TwoFourStartsVoicesThreeAndFourSilent) {
  Rig r(create_kvf_chorus("44100 1024 c"));
  const std::vector<float> tone = [] {
    std::vector<float> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.01f * static_cast<float>(i));
    return v;
  }();
  r.set(3, 60); // some depth
  r.run({tone, std::vector<float>(3000, 0.5f)});
  const t_kvf_chorus* c = ch(r);
  EXPECT_EQ(c->voice_count, 2);
  const int d3 = c->voices[2].delay, d4 = c->voices[3].delay;
  r.set(2, 1);
  r.run({std::vector<float>(1, 0.0f), std::vector<float>(1, 0.5f)});
  EXPECT_EQ(c->voice_count, 4);
  // One sample on: each has moved one frame from its previous integer delay
  // toward a shorter one, taking two new frames behind a silent one.
  EXPECT_EQ(c->voices[2].delay, d3 - 1) << "from their previous integer delays";
  EXPECT_EQ(c->voices[3].delay, d4 - 1);
  EXPECT_EQ(c->voices[2].h3, 0.0f) << "with silent histories";
  EXPECT_EQ(c->voices[3].h3, 0.0f);
}

// 7 -> 30 ms at 48 kHz: the base delay reaches its new value over 400
// control steps of 10 samples, and no voice's integer delay moves by more than
// one frame a sample, under a modulation that swings them too.
TEST(KvfChorus, DelayRampsAndVoicesSlewOneFrameASample) {
  Rig r(create_kvf_stst_chorus("48000 1024 c"));
  r.set(1, 0);
  r.set(2, 1);
  r.run({std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f)});
  const t_kvf_chorus* c = ch(r);
  EXPECT_EQ(c->base_delay, 7.0f * 0.001f * 48000.0f - 0.5f);
  r.set(1, 127);
  r.set(3, 127);
  int last[4];
  for (int k = 0; k < 4; ++k) last[k] = c->voices[k].delay;
  for (int i = 0; i < 6000; ++i) {
    const float m = std::sin(0.003f * static_cast<float>(i));
    r.run({{0.1f}, {0.2f}, {m}});
    for (int k = 0; k < 4; ++k) {
      ASSERT_LE(std::abs(c->voices[k].delay - last[k]), 1) << "voice " << k << " at " << i;
      last[k] = c->voices[k].delay;
    }
    if (i == 3980) {
      EXPECT_LT(c->base_delay, 30.0f * 0.001f * 48000.0f - 0.5f);
    }
  }
  EXPECT_EQ(c->base_delay, 30.0f * 0.001f * 48000.0f - 0.5f);
}

TEST(KvfChorus, DelaysStayWithinTheLine) {
  for (float wild : {1e9f, -1e9f, NAN, INFINITY}) {
    Rig r(create_kvf_chorus("44100 1024 c"));
    r.set(2, 1);
    r.set(3, 127);
    r.run({std::vector<float>(20000, 0.3f), std::vector<float>(20000, wild)});
    for (const t_slew_voice& v : ch(r)->voices) {
      EXPECT_GE(v.delay, 2) << wild;
      EXPECT_LE(v.delay, 8189) << wild;
    }
    Rig f(create_kvf_flanger("44100 1024 f"));
    f.set(3, 127);
    const auto out = f.run({std::vector<float>(9000, 0.3f), std::vector<float>(9000, wild)})[0];
    EXPECT_TRUE(ch(f)->voices[0].delay == 2 || ch(f)->voices[0].delay == 8189) << wild;
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

// Steady input 1 with no depth: every voice reads 1, so the outputs show the
// gains. Mix 0 gives the dry input (0.7 of it in the stereo types); mix 1
// the voices alone, scaled by 0.5 (two voices) or 0.4 (four).
TEST(KvfChorus, MixAndSpreadGains) {
  const double r2 = std::sqrt(0.5);
  struct {
    const Type* type;
    int four;
    int mix;
    int spread;
    double out1, out2;
  } cases[] = {
      {&kTypes[0], 0, 0, 0, 1.0, 0}, {&kTypes[0], 0, 127, 0, 1.0, 0},  {&kTypes[0], 1, 127, 0, 2.0, 0},
      {&kTypes[1], 0, 0, 0, 0.7, 0.7}, {&kTypes[1], 0, 127, 0, r2, r2}, {&kTypes[1], 1, 127, 0, 0.8 * 2 * r2, 0.8 * 2 * r2},
      {&kTypes[1], 0, 127, 127, 0.5, 0.5}, {&kTypes[3], 0, 0, 0, 1.0, 0}, {&kTypes[3], 0, 127, 0, 1.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->name);
    Rig r(c.type->create("44100 1024 c"));
    if (c.four) r.set(2, 1);
    r.set(c.type->mix_id, static_cast<float>(c.mix));
    if (c.spread) r.set(4, static_cast<float>(c.spread));
    const auto out = r.run(inputs(*c.type, std::vector<float>(9000, 1.0f), std::vector<float>(9000, 0.0f)));
    EXPECT_NEAR(out[0].back(), c.out1, 1e-6) << c.four << " " << c.mix << " " << c.spread;
    if (out.size() > 1) {
      EXPECT_NEAR(out[1].back(), c.out2, 1e-6);
    }
  }
}

// The stereo input writes 1.4 x each side into its own line; voices 1 and 3
// read the left line, 2 and 4 the right. Spread 1 sends voice 1 (and 3) to
// the left output only and voice 2 (and 4) to the right.
TEST(KvfChorus, StereoInputKeepsItsSides) {
  Rig r(create_kvf_stst_chorus("44100 1024 c"));
  r.set(5, 127);
  r.set(4, 127);
  const auto out = r.run({std::vector<float>(9000, 1.0f), std::vector<float>(9000, 0.0f), std::vector<float>(9000, 0.0f)});
  EXPECT_NEAR(out[0].back(), 0.5 * 1.4, 1e-6);
  EXPECT_NEAR(out[1].back(), 0.0, 1e-6);
  r.set(2, 1);
  const auto four = r.run({std::vector<float>(9000, 0.0f), std::vector<float>(9000, 1.0f), std::vector<float>(9000, 0.0f)});
  EXPECT_NEAR(four[0].back(), 0.0, 1e-6);
  EXPECT_NEAR(four[1].back(), 0.4 * 2 * 1.4, 1e-6);
}

TEST(KvfChorus, ReportsTheDelayInWholeUnits) {
  struct {
    Creator create;
    const char* text;
    int id, value;
  } cases[] = {{create_kvf_flanger, "delay 1.25 }", 5, 12},
               {create_kvf_chorus, "delay 10.9 }", 5, 10},
               {create_kvf_stereo_chorus, "delay 10.9 }", 10, 10}};
  for (const auto& c : cases) {
    Rig r(c.create("44100 1024 c"));
    r.load(c.text);
    r.run({std::vector<float>(20, 0.0f), std::vector<float>(20, 0.0f)});
    ASSERT_FALSE(r.gui.posts.empty()) << c.text;
    EXPECT_EQ(r.gui.posts.back(), std::make_pair(c.id, c.value)) << c.text;
  }
}

TEST(KvfChorus, ResetClearsLinesAndHistories) {
  Rig r(create_kvf_flanger("44100 1024 f"));
  r.set(4, 127);
  r.run({std::vector<float>(500, 1.0f), std::vector<float>(500, 0.0f)});
  r.module()->reset(r.module());
  const t_kvf_chorus* c = ch(r);
  EXPECT_EQ(c->voices[0].h1, 0.0f);
  for (float v : c->line) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(c->reset_pending, 1);
  const auto out = r.run({std::vector<float>(10, 0.0f), std::vector<float>(10, 0.0f)})[0];
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(KvfChorus, StateTextsRoundTripAndOtherKindsChangeNothing) {
  for (const Type& t : kTypes) {
    SCOPED_TRACE(t.name);
    Rig r(t.create("44100 1024 c"));
    const std::string fresh = r.save();
    r.set(1, 100);
    r.set(3, 30);
    r.set(t.mix_id, 90);
    const std::string edited = r.save();
    EXPECT_NE(edited, fresh);
    Rig back(t.create("44100 1024 b"));
    back.load(edited + "}");
    EXPECT_EQ(back.save(), edited);
    t_message plain = test_message(MSG_VALUE, 1, 1000.0f);
    back.module()->set_value(back.module(), &plain);
    back.set(3, NAN, MSG_POSITION_FLOAT);
    EXPECT_EQ(back.save(), edited);
  }
  Rig r(create_kvf_chorus("44100 1024 c"));
  EXPECT_EQ(r.save(), "   delay 10\n   two_four 0\n   depth 0\n   mix 0\n");
}

// With feedback the flanger's line holds x + feedback x y, read back at the
// delay D + 0.5 + k/64 through the three-point weights.
TEST(KvfChorus, FlangerImpulseResponseMatchesTheRecursion) {
  Rig r(create_kvf_flanger("44100 1024 f"));
  r.load("feedback 0.5 mix 1 }");
  r.run({std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f)}); // voices settle at 1 ms
  const t_kvf_chorus* c = ch(r);
  ASSERT_EQ(c->voices[0].delay, 43);
  const int k = c->voices[0].fraction;
  const auto model = kvf_test::run_python(
      "import numpy as np\n"
      "k = " + std::to_string(k) + "\n"
      "x = 0.5 + k / 64.0\n"
      "w = [(x - 1) * (x - 2) / 2, x * (2 - x), x * (x - 1) / 2]\n"
      "n = 600\n"
      "line = np.zeros(n); y = np.zeros(n)\n"
      "dry = np.float32(np.cos(np.pi / 2))\n"
      "for t in range(n):\n"
      "    line[t] = 1.0 if t == 0 else 0.0\n"
      "    y[t] = sum(w[j] * line[t - 43 - j] for j in range(3) if t - 43 - j >= 0)\n"
      "    line[t] += 0.5 * y[t]\n"
      "out = y + dry * (np.arange(n) == 0)\n"
      "print(' '.join(repr(v) for v in out))\n");
  std::istringstream values(model.out);
  std::vector<double> want;
  for (double v; values >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), 600u);
  const auto out = r.run({impulse(600), std::vector<float>(600, 0.0f)})[0];
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], want[i], 1e-6) << i;
  // The echoes come one delay apart, each half the one before.
  EXPECT_NEAR(out[44] / out[44 + 44], 2.0, 0.2);
}

TEST(KvfChorus, BadCreationLines) {
  for (const Type& t : kTypes)
    for (const char* line : {"1024 c", "0 1024 c", "-44100 1024 c", "nan 1024 c", "44100 1024", ""})
      EXPECT_EQ(t.create(line), nullptr) << t.name << " " << line;
}

}  // namespace
