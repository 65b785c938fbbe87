// The mono delays against impulse responses, glide laws and pulse counts
// worked out here from their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/sync_input_port.h"
#include "modules/effects/delays.h"
#include "tests/modules/effects/delay_rig.h"

using namespace delay_test;

namespace {

t_delay* as_delay(t_module* m) { return reinterpret_cast<t_delay*>(m); }
t_static_delay* as_static(t_module* m) { return reinterpret_cast<t_static_delay*>(m); }
t_sync_delay* as_sync(t_module* m) { return reinterpret_cast<t_sync_delay*>(m); }

// The first frame whose output is exactly value.
size_t first_frame_at(const std::vector<float>& v, float value) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == value)
      return i;
  return v.size();
}

// A host sync port with a real transport behind it.
struct AttachedPort : CSyncInputPort {
  int isAttached() const override { return 1; }
};

TEST(Delay, EchoesEveryDelayPlusOneFramesScaledByTheFeedback) {
  Rig d(create_delay("44100 1024 0.5 0.5 echo"));
  ASSERT_NE(d.module(), nullptr);
  // Off at creation: the input passes untouched.
  const std::vector<float> ramp = [] {
    std::vector<float> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001f * static_cast<float>(i);
    return v;
  }();
  EXPECT_EQ(d.mono(ramp), ramp);
  d.set(3, 1);
  const auto out = d.mono(impulse(4 * 22051 + 10));
  const auto p = peaks(out);
  ASSERT_EQ(p.size(), 5u);
  for (size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(p[k].first, k * 22051);
    EXPECT_FLOAT_EQ(p[k].second, std::pow(0.5f, static_cast<float>(k)));
  }
}

TEST(Delay, SwitchedOffItZeroesItsLineAsItWrites) {
  Rig d(create_delay("44100 1024 0.5 0.9 echo"));
  d.set(3, 1);
  d.mono(impulse(100));
  d.set(3, 0);
  // A whole turn of the line while off: the echo on its way is overwritten.
  EXPECT_TRUE(peaks(d.mono(std::vector<float>(131072, 0.0f))).empty());
  d.set(3, 1);
  EXPECT_TRUE(peaks(d.mono(std::vector<float>(50000, 0.0f))).empty());
}

TEST(Delay, KnobPositionsSetTheTime) {
  Rig d(create_delay("44100 1024 0.5 0.5 echo"));
  d.set(3, 1);
  d.set(1, 64);
  EXPECT_EQ(as_delay(d.module())->delay, 0.25f);
  EXPECT_EQ(d.get(1), 64);
  EXPECT_EQ(peaks(d.mono(impulse(20000)))[1].first, 11026u);
  d.set(1, 0);
  const auto p = peaks(d.mono(impulse(10)));
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1].first, 1u) << "position 0: the echo one frame later";
  d.set(2, 64, MSG_POSITION_FLOAT);
  EXPECT_EQ(as_delay(d.module())->feedback, 0.5f);
  EXPECT_EQ(d.get(2), 64);
  EXPECT_EQ(d.get(3), 1);
  EXPECT_EQ(d.get(9), 0);
}

// Float positions act as they are: the time (p / 128)^2 s, the feedback
// p / 128 and the switch on at any position but 0.
TEST(Delay, FractionalPositionsMoveBetweenTheKnobsSteps) {
  Rig d(create_delay("44100 1024 0.5 0.5 echo"));
  d.set(3, 0.4f, MSG_POSITION_FLOAT);
  EXPECT_EQ(as_delay(d.module())->on, 1);
  d.set(1, 64.9f, MSG_POSITION_FLOAT);
  d.set(2, 64.9f, MSG_POSITION_FLOAT);
  const float t = 64.9f / 128.0f;
  EXPECT_EQ(as_delay(d.module())->delay, t * t);
  EXPECT_EQ(as_delay(d.module())->feedback, t);
  // The read index trunc(write + 131072 - delay x rate - 1) from the write
  // index of creation, trunc(0.5 s x 44100 + 1): 11337.26 frames of delay
  // bring the echo 11339 frames after its input (numpy in single precision
  // gives the same), where position 64 gives 11026.
  const int write = 22051;
  const int read = static_cast<int>(static_cast<float>(write) + 131072.0f - t * t * 44100.0f - 1.0f) % 131072;
  EXPECT_EQ(write - read, 11339);
  const auto p = peaks(d.mono(impulse(12000)));
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1].first, 11339u);
  EXPECT_FLOAT_EQ(p[1].second, 0.50703125f);
  EXPECT_EQ(d.get(2), 65) << "feedback x 128 + 0.4";
  // The synchronisation switch counts whole positions: 0.9 is off, 1.5 on.
  AttachedPort port;
  d.module()->control(d.module(), CTRL_HOST_SYNC, static_cast<void*>(&port));
  d.set(4, 0.9f, MSG_POSITION_FLOAT);
  EXPECT_EQ(as_delay(d.module())->sync_on_off, 0);
  d.set(4, 1.5f, MSG_POSITION_FLOAT);
  EXPECT_EQ(as_delay(d.module())->sync_on_off, 1);
}

TEST(Delay, SyncedLengthFollowsTheClockTempo) {
  Rig d(create_delay("44100 1024 0.5 0.5 echo"));
  AttachedPort port;
  port.current.tempo = 120.0f;
  ASSERT_EQ(d.module()->query(d.module(), CTRL_HOST_SYNC), 1);
  ASSERT_EQ(d.module()->control(d.module(), CTRL_HOST_SYNC, static_cast<void*>(&port)), 1);
  d.set(3, 1);
  d.set(4, 1);
  EXPECT_EQ(d.get(4), 1);
  d.gui.posts.clear();
  // Position 101 picks 8 beats: 176400 frames do not fit and halve to 4.
  d.set(1, 101);
  EXPECT_EQ(as_delay(d.module())->sync_value, 8.0f);
  const auto out = d.mono(impulse(88300));
  EXPECT_EQ(as_delay(d.module())->sync_value, 4.0f);
  EXPECT_EQ(peaks(out)[1].first, 88200u);
  EXPECT_EQ(d.gui.ids(), (std::vector<int>{5, 5}));
  EXPECT_EQ(d.get(5), 16) << "the index of 4 beats";
  // A tempo of 0 or not a number keeps the length until a usable one comes.
  // (Older echoes are quieter: the first echo is the one at 0.5.)
  for (float bad : {0.0f, NAN, -60.0f}) {
    port.current.tempo = bad;
    EXPECT_EQ(first_frame_at(d.mono(impulse(88300)), 0.5f), 88200u) << bad;
  }
  port.current.tempo = 240.0f;
  EXPECT_EQ(first_frame_at(d.mono(impulse(44200)), 0.5f), 44100u);
}

TEST(Delay, SyncRefusedWithoutAnAttachedPort) {
  CSyncInputPort free_running; // answers isAttached 0
  for (CSyncInputPort* port : {static_cast<CSyncInputPort*>(nullptr), &free_running}) {
    Rig d(create_delay("44100 1024 0.5 0.5 echo"));
    if (port)
      d.module()->control(d.module(), CTRL_HOST_SYNC, static_cast<void*>(port));
    d.set(4, 1);
    EXPECT_EQ(as_delay(d.module())->sync_on_off, 0);
    EXPECT_EQ(d.gui.posts, (std::vector<std::pair<int, int>>{{4, 0}, {1, 91}, {5, 10}}));
    d.load("sync_on_off 1 }");
    EXPECT_EQ(as_delay(d.module())->sync_on_off, 0);
  }
}

TEST(Delay, StateTextRoundTrip) {
  Rig d(create_delay("44100 1024 0.5 0.25 echo"));
  d.set(3, 1);
  EXPECT_EQ(d.save(), "  delay        0.5\n  feedback     0.25\n  on           1\n"
                      "  sync_on_off  0\n  sync_value   1\n");
  Rig e(create_delay("44100 1024 0.1 0 other"));
  e.load("delay 0.25 feedback 0.75 on 1 sync_value 3 }");
  EXPECT_EQ(e.gui.ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(e.save(), "  delay        0.25\n  feedback     0.75\n  on           1\n"
                      "  sync_on_off  0\n  sync_value   3\n");
  EXPECT_EQ(peaks(e.mono(impulse(12000)))[1].first, 11026u);
}

// --- static_delay ------------------------------------------------------------

TEST(StaticDelay, TimePositionsTargetTheirLengths) {
  struct {
    const char* line;
    int size;
    float target;
  } cases[] = {{"44100 1024 s", 262144, 220500.0f},
               {"24000 1024 s", 131072, 120000.0f},
               {"96000 1024 s", 524288, 480000.0f},
               {"192000 1024 s", 1048576, 960000.0f}};
  for (const auto& c : cases) {
    Rig s(create_static_delay(c.line));
    ASSERT_NE(s.module(), nullptr) << c.line;
    EXPECT_EQ(as_static(s.module())->delay.size, c.size);
    s.set(1, 127);
    EXPECT_EQ(as_static(s.module())->delay.glide.target, c.target) << c.line;
    EXPECT_EQ(s.get(1), 127);
  }
  EXPECT_EQ(create_static_delay("200000 1024 s"), nullptr);
  Rig big(create_sync_delay("200000 1024 s"));
  ASSERT_NE(big.module(), nullptr);
  EXPECT_EQ(as_sync(big.module())->delay.size, 1048576);
}

TEST(StaticDelay, NewModuleSettlesToNoDelayThenGlidesToEachNewSetting) {
  Rig s(create_static_delay("44100 1024 s"));
  s.mono(std::vector<float>(44100, 0.0f)); // the creation's glide, from 0 to 0
  std::vector<float> noise(500);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.37f * static_cast<float>(i * i));
  EXPECT_EQ(s.mono(noise), noise) << "settled at no delay";

  // During a glide the output is the quadratic read half a frame behind the
  // gliding length: a quadratic signal comes out exactly shifted.
  s.set(1, 20);
  const t_delay_glide& g = as_static(s.module())->delay.glide;
  EXPECT_EQ(g.counter, 44100);
  const float target = std::trunc(20.0f * 20.0f * 44100.0f * 0.0003100006f);
  EXPECT_EQ(g.target, target);
  auto q = [](double n) { return 1e-6 * n * n - 2e-3 * n + 0.25; };
  std::vector<float> in(3000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(q(static_cast<double>(i)));
  const auto out = s.mono(in);
  const float k = 6.2831855f / 44100.0f;
  float current = 0.0f;
  for (size_t i = 0; i < in.size(); ++i) {
    current = target * k - current * (k - 1.0f);
    if (static_cast<double>(i) < current + 3.0)
      continue; // still reading the silence from before the signal
    const double want = q(static_cast<double>(i) - current - 0.5);
    ASSERT_NEAR(out[i], want, 2e-5) << i;
  }
  // An equal setting starts no new glide.
  s.set(1, 20);
  EXPECT_EQ(g.counter, 44100 - 3000);
  s.mono(std::vector<float>(41100, 0.0f));
  // After the glide the length stays where the last glide frame left it.
  const int whole = static_cast<int>(g.current);
  EXPECT_LT(whole, static_cast<int>(target));
  EXPECT_EQ(peaks(s.mono(impulse(whole + 10)))[0].first, static_cast<size_t>(whole));
}

TEST(StaticDelay, StateTextBothForms) {
  Rig s(create_static_delay("44100 1024 s"));
  s.load("time_param 64 other 3 }");
  EXPECT_EQ(as_static(s.module())->time_param, 64);
  EXPECT_EQ(s.gui.posts, (std::vector<std::pair<int, int>>{{1, 64}}));
  EXPECT_EQ(s.save(), "  time_param   64\n");
  s.load("12 }");
  EXPECT_EQ(as_static(s.module())->time_param, 12);
}

// --- sync_delay --------------------------------------------------------------

// Pulses of `width` frames every `period` frames at `level`, count of them.
std::vector<float> pulses(int count, int period, int width, float level, int tail) {
  std::vector<float> v(static_cast<size_t>(count * period + tail), 0.0f);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < width; ++i) v[static_cast<size_t>(k * period + i)] = level;
  return v;
}

TEST(SyncDelay, MeasuresAtThe62ndRisingEdge) {
  struct {
    int steps;
    float target;
    int led;
  } cases[] = {
      {7, 24.0f * 6100.0f, 1},    // 61 intervals of 100 frames, times 24
      {1, 5.0f * 44100.0f, 0},    // 96 x 6100 does not fit in 5 s: cut, LED off
  };
  for (const auto& c : cases) {
    Rig s(create_sync_delay("44100 1024 s"));
    s.set(1, c.steps);
    const auto before = pulses(61, 100, 10, 1.0f, 0);
    s.run({before, before});
    EXPECT_EQ(as_sync(s.module())->delay.glide.target, 0.0f) << "nothing before the 62nd edge";
    s.run({pulses(1, 100, 10, 1.0f, 0), std::vector<float>(100, 0.0f)});
    EXPECT_EQ(as_sync(s.module())->delay.glide.target, c.target);
    EXPECT_EQ(as_sync(s.module())->led, c.led);
    EXPECT_EQ(s.gui.posts.back(), std::make_pair(2, c.led));
    EXPECT_EQ(as_sync(s.module())->delay.glide.counter, 44100 - 100);
  }
}

TEST(SyncDelay, HeldPulsesCountOnceAndLowLevelsNever) {
  Rig s(create_sync_delay("44100 1024 s"));
  s.run({pulses(60, 100, 99, 1.0f, 0), std::vector<float>(6000, 0.0f)});
  // Held high from here on: one more edge, not one per frame.
  s.run({std::vector<float>(5000, 1.0f), std::vector<float>(5000, 0.0f)});
  EXPECT_EQ(as_sync(s.module())->clock.edge_count, 61);
  EXPECT_EQ(as_sync(s.module())->delay.glide.target, 0.0f);
  Rig quiet(create_sync_delay("44100 1024 s"));
  quiet.run({pulses(100, 50, 10, 0.0999f, 0), std::vector<float>(5000, 0.0f)});
  EXPECT_EQ(as_sync(quiet.module())->clock.edge_count, 0);
  quiet.run({pulses(100, 50, 10, 0.1f, 0), std::vector<float>(5000, 0.0f)});
  EXPECT_EQ(as_sync(quiet.module())->clock.edge_count, 100 - 62);
}

TEST(SyncDelay, StepsFromMessagesAndBothStateForms) {
  Rig s(create_sync_delay("44100 1024 s"));
  EXPECT_EQ(as_sync(s.module())->division, 24.0f);
  EXPECT_EQ(s.get(1), 7);
  s.load("5 }");
  EXPECT_EQ(as_sync(s.module())->steps_param, 5);
  EXPECT_EQ(as_sync(s.module())->division, 32.0f);
  EXPECT_EQ(s.save(), "  steps_param 5\n");
  s.load("steps_param 14 }");
  EXPECT_EQ(as_sync(s.module())->division, 4.0f);
  s.set(1, 127);
  EXPECT_EQ(as_sync(s.module())->steps_param, 24);
  EXPECT_EQ(as_sync(s.module())->division, 1.0f / 6.0f);
}

// --- bad input ---------------------------------------------------------------

TEST(MonoDelays, BadCreationLinesMakeNoModule) {
  using Creator = t_module* (*)(const char*);
  struct {
    Creator create;
    const char* line;
  } cases[] = {
      {create_delay, "1024 0.5 0.5 d"}, {create_delay, "0 1024 0.5 0.5 d"},
      {create_delay, "-44100 1024 0.5 0.5 d"}, {create_delay, "nan 1024 0.5 0.5 d"},
      {create_delay, "44100 1024 0.5 0.5"}, {create_delay, "44100 1024 d"},
      {create_delay, "44100 1024 0.5 d"}, {create_delay, "44100 1024 nan 0.5 d"},
      {create_delay, ""}, {create_delay, nullptr},
      {create_static_delay, "44100"}, {create_static_delay, "0 1024 s"},
      {create_static_delay, "-44100 1024 s"}, {create_static_delay, "nan 1024 s"},
      {create_static_delay, "44100 1024"}, {create_sync_delay, "44100 s"},
      {create_sync_delay, "0 1024 s"}, {create_sync_delay, "-44100 1024 s"},
      {create_sync_delay, "inf 1024 s"}, {create_sync_delay, "44100 1024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.create(c.line), nullptr) << (c.line ? c.line : "(null)");
}

TEST(MonoDelays, BadStateTextsAndMessagesKeepFieldsInRange) {
  const char* texts[] = {
      "delay nan feedback inf on garbage sync_value -3 }",
      "delay 1e9 feedback 7 on 99999999999 }",
      "delay -3 feedback -7 sync_value 1e30 }",
      "time_param -5 }", "time_param 1e12 }", "steps_param 99 }", "steps_param -4 }",
      "9999999999 }", "delay", "steps_param", "}", "garbage garbage garbage",
  };
  AttachedPort port;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig d(create_delay("192000 1024 5 0.5 d"));
    d.module()->control(d.module(), CTRL_HOST_SYNC, static_cast<void*>(&port));
    Rig s(create_static_delay("44100 1024 s"));
    Rig y(create_sync_delay("44100 1024 y"));
    d.load(text);
    s.load(text);
    y.load(text);
    d.set(3, 1);
    d.set(4, 1);
    d.set(1, 127);
    const t_delay* dd = as_delay(d.module());
    EXPECT_TRUE(std::isfinite(dd->delay) && dd->delay * 192000.0f <= 131071.0f && dd->delay >= 0.0f);
    EXPECT_TRUE(dd->feedback >= 0.0f && dd->feedback <= 1.0f);
    EXPECT_TRUE(dd->sync_value > 0.0f && std::isfinite(dd->sync_value));
    EXPECT_GE(as_static(s.module())->time_param, 0);
    EXPECT_LE(as_static(s.module())->time_param, 127);
    EXPECT_GE(as_sync(y.module())->steps_param, 0);
    EXPECT_LE(as_sync(y.module())->steps_param, 24);
    const std::vector<float> noise = pulses(40, 25, 3, 1.0f, 0);
    for (float v : d.mono(noise)) ASSERT_TRUE(std::isfinite(v));
    for (float v : s.mono(noise)) ASSERT_TRUE(std::isfinite(v));
    const auto synced = y.run({noise, noise});
    for (float v : synced[0]) ASSERT_TRUE(std::isfinite(v));
  }
  // Positions far outside 0..127, and rate changes, keep indices in the line.
  Rig d(create_delay("44100 1024 1.5 0.5 d"));
  d.module()->set_sample_rate(d.module(), 192000);
  d.set(1, 1e9f, MSG_POSITION_FLOAT);
  d.set(1, -1e9f, MSG_POSITION_FLOAT);
  d.set(1, NAN, MSG_POSITION_FLOAT);
  Rig s(create_static_delay("44100 1024 s"));
  s.set(1, 1000);
  EXPECT_EQ(as_static(s.module())->time_param, 127);
  s.module()->set_sample_rate(s.module(), 192000);
  s.set(1, 100);
  EXPECT_LE(as_static(s.module())->delay.glide.target, 262144.0f - 3.0f);
  for (int b = 0; b < 3; ++b) {
    d.mono(std::vector<float>(1024, 0.5f));
    s.mono(std::vector<float>(1024, 0.5f));
  }
}

TEST(MonoDelays, TickRunsTheSameFrames) {
  Rig a(create_sync_delay("44100 1024 a"));
  Rig b(create_sync_delay("44100 1024 b"));
  const auto clock = pulses(130, 40, 5, 1.0f, 0);
  std::vector<float> signal(clock.size());
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.01f * static_cast<float>(i));
  EXPECT_EQ(a.run({clock, signal})[0], b.run({clock, signal}, true)[0]);
}

}  // namespace
