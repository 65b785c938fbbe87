// The tremolo variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modules/effects/tremolo.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/module_rig.h"

using namespace effects_test;

namespace {

t_tremolo* tremolo_rec(t_module* m) { return reinterpret_cast<t_tremolo*>(m); }

// Runs a tremolo over total frames of a constant audio input (and, for
// variants 2 and 3, a clock); answers both outputs.
struct Outputs {
  std::vector<float> left, right;
};

Outputs run(t_module* m, int total, float audio, const std::vector<float>& clock = {}) {
  TestPorts ports(m, 1024);
  Outputs r;
  const int audio_port = m->n_inputs == 1 ? 1 : 3;
  for (int start = 0; start < total; start += 1024) {
    const int n = std::min(1024, total - start);
    std::fill(ports.in(audio_port).begin(), ports.in(audio_port).end(), audio);
    if (m->n_inputs == 4)
      std::fill(ports.in(4).begin(), ports.in(4).end(), audio);
    if (!clock.empty())
      std::copy(clock.begin() + start, clock.begin() + start + n, ports.in(1).begin());
    m->process(m, n);
    r.left.insert(r.left.end(), ports.out(1).begin(), ports.out(1).begin() + n);
    r.right.insert(r.right.end(), ports.out(2).begin(), ports.out(2).begin() + n);
  }
  return r;
}

// Mean distance between upward crossings of level, after the first.
double mean_period(const std::vector<float>& y, float level) {
  std::vector<size_t> up;
  for (size_t n = 1; n < y.size(); ++n)
    if (y[n - 1] < level && y[n] >= level)
      up.push_back(n);
  if (up.size() < 3)
    return 0.0;
  return static_cast<double>(up.back() - up[1]) / static_cast<double>(up.size() - 2);
}

}  // namespace

// A DC input shows the modulation: 60 / speed seconds a cycle free running,
// entry x 0.25 beats of a 240-pulse clock when synced.
TEST(Tremolo, ModulationPeriodFreeAndSynced) {
  const struct {
    int speed_position;  // -1: default speed 120
    int sync_index;
    double period;       // samples
  } cases[] = {{-1, 0, 22050.0}, {90, 0, 0.0}, {-1, 20, 22050.0 * 0.25}, {-1, 14, 22050.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync_index);
    t_module* m = create_tallowmere_tremolo("44100 1024 t");
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    double period = c.period;
    if (c.speed_position >= 0) {
      send(m, TREMOLO_SPEED, static_cast<float>(c.speed_position));
      period = 60.0 / value_of(m, TREMOLO_SPEED) * 44100.0;
    }
    send(m, TREMOLO_SYNC_INDEX, static_cast<float>(c.sync_index));
    const int total = static_cast<int>(period * 6);
    // 240 pulses a beat at 120 BPM: a rise every 91.875 samples.
    const Outputs r = run(m, total, 1.0f, pulses(total, 91.875));
    // Within what a float phase drifts over a cycle.
    EXPECT_NEAR(mean_period(r.left, 1.0f), period, 6.0);
  }
}

TEST(Tremolo, DepthStereoAndWaveMix) {
  // Depth 0: the input times K (1 for variants 1 and 2).
  for (int variant = 1; variant <= 3; ++variant) {
    SCOPED_TRACE(variant);
    t_module* m = tremolo_construct("44100 1024 t", variant);
    RecordGuard guard(m);
    load(m, " depth 0\n}", variant);
    const Outputs r = run(m, 3000, 0.7f);
    for (int n = 0; n < 3000; ++n) {
      ASSERT_EQ(r.left[static_cast<size_t>(n)], 0.7f) << n;
      ASSERT_EQ(r.right[static_cast<size_t>(n)], 0.7f) << n;
    }
  }
  // Stereo: the two gains sum to 2 K.
  for (int variant : {1, 3}) {
    SCOPED_TRACE(variant);
    t_module* m = tremolo_construct("44100 1024 t", variant);
    RecordGuard guard(m);
    send(m, TREMOLO_MONO_STEREO, 1);
    const Outputs r = run(m, 30000, 1.0f);
    const float k = variant == 3 ? fast_exp2(-1.0f) : 1.0f;
    float spread = 0.0f;
    for (size_t n = 0; n < r.left.size(); ++n) {
      ASSERT_NEAR(r.left[n] + r.right[n], 2.0f * k, 1e-6) << n;
      spread = std::max(spread, std::fabs(r.left[n] - r.right[n]));
    }
    EXPECT_GT(spread, 1.9f * k);
  }
  // Wave mix 1 (wave_type 1 in variant 1): 1 +- d with 53 ms edges.
  t_module* m = create_tremolo("44100 1024 t");
  RecordGuard guard(m);
  send(m, TREMOLO_WAVE_TYPE, 1);
  EXPECT_EQ(value_of(m, TREMOLO_WAVE_MIX), 1.0f);
  load(m, " depth 0.5\n}");
  const Outputs r = run(m, 22050 * 3, 1.0f);
  const int edge = static_cast<int>(0.053f * 44100.0f);
  // The square waits at 0 until the phase reaches 0.5, then glides to -1.
  EXPECT_EQ(r.left[100], 1.0f);
  EXPECT_NEAR(r.left[11025 + edge + 10], 0.5f, 1e-5);
  EXPECT_NEAR(r.left[22050 + edge + 10], 1.5f, 1e-5);
  EXPECT_GT(r.left[22050 + edge / 2], 0.6f);
  EXPECT_LT(r.left[22050 + edge / 2], 1.4f);
  int rising = 0;
  for (int n = 22050 - 5; n < 22050 + edge + 5; ++n)
    rising += r.left[static_cast<size_t>(n) + 1] > r.left[static_cast<size_t>(n)];
  EXPECT_NEAR(rising, edge, 2);
}

// Variant 3 feeds both outputs from input 3 while input 4 is not connected.
TEST(Tremolo, WaveMixVariantFallsBackToTheLeftInput) {
  ModuleRig rig(create_tremolo_with_wave_mix("44100 1024 t"), {1, 2, 3}, {1, 2});
  ASSERT_FALSE(module_input_is_connected(rig.module, 4));
  rig.fill(3, 0.5f);
  rig.run(1024);
  for (int n = 0; n < 1024; ++n) {
    ASSERT_EQ(rig.out(1)[n], rig.out(2)[n]) << n;
    ASSERT_GT(rig.out(1)[n], 0.0f) << n;
  }
  ModuleRig both(create_tremolo_with_wave_mix("44100 1024 t"));
  both.fill(3, 0.5f);
  both.fill(4, -0.5f);
  both.run(1024);
  EXPECT_EQ(both.out(2)[100], -both.out(1)[100]);
}

// On by message at 48 kHz: 960 depth steps, one every 5 samples; off by
// message glides out before the input passes.
TEST(Tremolo, SwitchingGlidesTheDepth) {
  t_module* m = create_tremolo("48000 1024 t");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  std::fill(ports.in(1).begin(), ports.in(1).end(), 1.0f);
  send(m, TREMOLO_ON_OFF, 0);
  EXPECT_TRUE(tremolo_rec(m)->turning_off);
  for (int b = 0; b < 5; ++b)
    m->process(m, 1000);
  EXPECT_EQ(tremolo_rec(m)->depth_ramp.value, 0.0f);
  m->process(m, 1024);
  EXPECT_EQ(ports.out(1), ports.in(1)); // passing through
  send(m, TREMOLO_ON_OFF, 1);
  EXPECT_EQ(tremolo_rec(m)->depth_ramp.value, 0.0f);
  EXPECT_EQ(tremolo_rec(m)->depth_ramp.remaining, 960);
  int processed = 0;
  while (processed < 4795) {
    const int n = std::min(1000, 4795 - processed);
    m->process(m, n);
    processed += n;
  }
  EXPECT_NEAR(tremolo_rec(m)->depth_ramp.value, 959.0f / 960.0f, 1e-4);
  m->process(m, 1);
  EXPECT_EQ(tremolo_rec(m)->depth_ramp.value, 1.0f);
  // From a state text on_off leaves the depth alone.
  load(m, " on_off 0\n}");
  EXPECT_EQ(tremolo_rec(m)->depth_ramp.value, 1.0f);
  EXPECT_FALSE(tremolo_rec(m)->turning_off);
}

// A version-1 "frequency 2" is speed 120 without sync; the default state
// texts carry each variant's list flags.
TEST(Tremolo, OldStatesAndSavedKeys) {
  t_module* m = create_tremolo("44100 1024 t");
  RecordGuard guard(m);
  send(m, TREMOLO_SYNC_INDEX, 5);
  send(m, TREMOLO_SPEED, 10);
  load(m, " frequency 2\n}", 1);
  EXPECT_FLOAT_EQ(value_of(m, TREMOLO_SPEED), 120.0f);
  EXPECT_EQ(value_of(m, TREMOLO_SYNC_INDEX), 0.0f);
  EXPECT_FALSE(tremolo_rec(m)->clock.externalSync);
  EXPECT_FLOAT_EQ(tremolo_rec(m)->clock.tempo, 120.0f);
  // A version-3 block's frequency changes nothing.
  t_module* v3 = create_tremolo_with_wave_mix("44100 1024 t");
  RecordGuard guard3(v3);
  load(v3, " frequency 2\n}", 3);
  EXPECT_EQ(value_of(v3, TREMOLO_SPEED), 120.0f);

  const char* expected[] = {
      " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_type 0\n frequency 1\n",
      " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_type 0\n",
      " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_mix 0\n"};
  for (int variant = 1; variant <= 3; ++variant) {
    t_module* t = tremolo_construct("44100 1024 t", variant);
    RecordGuard g(t);
    EXPECT_EQ(module_get_version(t), variant);
    EXPECT_STREQ(t->type_id, "tremolo");
    EXPECT_EQ(saved(t), expected[variant - 1]) << variant;
    // wave_mix takes messages only in variant 3.
    send(t, TREMOLO_WAVE_MIX, 127);
    EXPECT_EQ(value_of(t, TREMOLO_WAVE_MIX), variant == 3 ? 1.0f : 0.0f) << variant;
  }
  // The multi-effect's blocks.
  t_module* fx = create_tremolo_with_wave_mix("44100 1024 StereoTremolo");
  RecordGuard gfx(fx);
  load(fx, " on_off 1\n speed 240.0\n depth 0.5\n mono_stereo 1\n wave_mix 0.5\n}", 3);
  EXPECT_EQ(tremolo_rec(fx)->clock.tempo, 240.0f);
  EXPECT_EQ(tremolo_rec(fx)->depth_ramp.value, 0.5f);
  EXPECT_EQ(value_of(fx, TREMOLO_WAVE_MIX), 0.5f);
}

TEST(Tremolo, BadInput) {
  for (const char* line : {"", "0 1024 t", "-8 1024 t", "inf 1024 t", "44100 1024"})
    EXPECT_EQ(create_tremolo(line), nullptr) << line;
  EXPECT_EQ(tremolo_construct("44100 1024 t", 4), nullptr);
  t_module* m = create_tallowmere_tremolo("44100 1024 t");
  RecordGuard guard(m);
  load(m, " speed nan\n depth 9\n sync_index 99\n mono_stereo -3\n frequency inf\n garbage\n}", 2);
  EXPECT_EQ(value_of(m, TREMOLO_SPEED), 120.0f);
  EXPECT_EQ(value_of(m, TREMOLO_DEPTH), 1.0f);
  EXPECT_EQ(value_of(m, TREMOLO_SYNC_INDEX), 24.0f);
  const Outputs r = run(m, 5000, 1.0f, pulses(5000, 7.0));
  for (float y : r.left)
    ASSERT_TRUE(std::isfinite(y));
  // At 10 Hz the depth glide and the square edges are shorter than a step:
  // they jump.
  t_module* slow = create_tremolo("10 1024 t");
  RecordGuard guard_slow(slow);
  send(slow, TREMOLO_ON_OFF, 0);
  EXPECT_EQ(tremolo_rec(slow)->depth_ramp.value, 0.0f);
  send(slow, TREMOLO_ON_OFF, 1);
  EXPECT_EQ(tremolo_rec(slow)->depth_ramp.value, 1.0f);
  send(slow, TREMOLO_WAVE_TYPE, 1);
  const Outputs s = run(slow, 200, 1.0f);
  for (float y : s.left)
    ASSERT_TRUE(y == 0.0f || y == 1.0f || y == 2.0f) << y;
}
