// The ping-pong delay: its constructed state and laws, its state text, lines
// shared between records, and echoes measured against a scipy oracle of the
// loop's low-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modules/effects/ping_pong_delay.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/support/command_output.h"

using namespace delay_test;

namespace {

t_ping_pong_delay* pp(const Rig& r) { return reinterpret_cast<t_ping_pong_delay*>(r.module()); }

// Three silent inputs of that many frames, the left one carrying an impulse
// at frame 0.
std::vector<std::vector<float>> left_impulse(size_t frames) {
  return {std::vector<float>(frames, 0.0f), impulse(frames), std::vector<float>(frames, 0.0f)};
}

TEST(PingPongDelay, ConstructedRecordAndItsLaws) {
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  ASSERT_NE(r.module(), nullptr);
  const t_ping_pong_delay* d = pp(r);
  EXPECT_EQ(module_get_version(r.module()), 2);
  EXPECT_STREQ(r.module()->type_id, "sync_ping_pong_delay");
  EXPECT_EQ(d->size, 2097152);
  EXPECT_EQ(d->steps_param, 14);
  EXPECT_EQ(d->synced, 1);
  EXPECT_EQ(d->division, 4.0f);
  EXPECT_EQ(d->measured_period, 22050);
  EXPECT_EQ(d->glide.target, 2.0f * 44100.0f) << "4 x half a second, before any pulse";
  EXPECT_EQ(d->max_delay, 40.0f * 44100.0f);
  EXPECT_NEAR(d->lowpass, 0.5699, 5e-5);
  EXPECT_EQ(d->lowpass, 4000.0f * 6.2831855f / 44100.0f);
  EXPECT_NEAR(d->left_gain.value, 0.8525207f, 1e-7);
  EXPECT_NEAR(d->right_gain.value, 0.8525207f, 1e-7);

  // get_value, every row (id 2 is not answered: the value stays).
  const double delay_position = std::trunc(std::sqrt((0.5 - 0.05) / 2.95) * 127.0 + 0.4);
  const struct {
    int id, position;
  } rows[] = {{1, 14}, {2, -77}, {3, 64}, {4, 103}, {5, static_cast<int>(delay_position)}, {6, 42},
              {7, 42}, {8, 1}, {9, 90}, {10, 64}, {65535, 1}};
  for (const auto& row : rows) EXPECT_EQ(r.get(row.id), row.position) << row.id;

  r.set(3, 0); // angle 1: all of the left input into the left line
  EXPECT_EQ(d->angle, 1.0f);
  // The cubic, not the sine it approximates (which would give 1).
  EXPECT_NEAR(d->left_gain.target, 20.785267 / 64.0 - 31.177902 / 16.0 + 10.392633 / 4.0, 1e-6);
  EXPECT_NEAR(d->left_gain.target, 0.9743093f, 1e-6);
  EXPECT_EQ(d->right_gain.target, 0.0f);
  EXPECT_EQ(d->left_gain.remaining, 100);
  EXPECT_EQ(r.get(3), 0);
  r.set(3, 127);
  EXPECT_EQ(r.get(3), 127);
  r.set(7, 127);
  EXPECT_EQ(d->wet.value(), 1.0f);
  EXPECT_EQ(d->dry.value(), 0.0f);
  EXPECT_EQ(r.get(7), 127);
  r.set(9, 0);
  r.set(10, 0);
  EXPECT_EQ(r.get(7), 0) << "dry and wet both 0";
  r.set(1, 100);
  EXPECT_EQ(d->steps_param, 24);
  r.set(1, 1); // 96 x half a second is beyond 40 s
  EXPECT_EQ(d->glide.target, 40.0f * 44100.0f);
  r.set(4, 0);
  EXPECT_EQ(d->cutoff, 16.0f);
  r.set(4, 127);
  EXPECT_NEAR(d->cutoff, std::exp2(127.0 / 13.0 + 4.0), 0.01);
  EXPECT_EQ(r.get(4), 127);

  // At a rate below 2 pi x cutoff the loop's low-pass passes everything.
  Rig slow(create_sync_ping_pong_delay("20000 1024 pp"));
  EXPECT_EQ(pp(slow)->lowpass, 1.0f);
  EXPECT_EQ(pp(slow)->lowpass_m1, 0.0f);
  EXPECT_EQ(pp(slow)->size, 1048576);
}

// Every position of the knobs with inverse laws reads back as itself, also
// after the state text's six digits.
TEST(PingPongDelay, PositionsReadBackAfterSetAndReload) {
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  Rig back(create_sync_ping_pong_delay("44100 1024 back"));
  for (int p = 0; p <= 127; ++p) {
    for (int id : {3, 4, 5, 6, 7}) {
      r.set(id, static_cast<float>(p));
      EXPECT_EQ(r.get(id), p) << id << " " << p;
    }
    back.load(r.save() + "}");
    for (int id : {3, 4, 5, 6}) EXPECT_EQ(back.get(id), p) << id << " " << p;
  }
}

TEST(PingPongDelay, StateTextIsExactAndRoundTrips) {
  Rig r(create_sync_ping_pong_delay("48000 1024 pp"));
  const std::string fresh =
      "  steps_param  14\n  delay        22050\n  feedback     0.33\n  cutoff       4000\n"
      "  angle        0.5\n  dry          1\n  wet          0.5\n  sync         1\n  bypass       0\n";
  EXPECT_EQ(r.save(), fresh);
  r.set(1, 0);
  r.set(5, 64);
  r.set(6, 100);
  r.set(4, 90);
  r.set(3, 30);
  r.set(9, 70);
  r.set(10, 110);
  r.set(65535, 0);
  const std::string edited = r.save();
  Rig other(create_sync_ping_pong_delay("44100 1024 other"));
  other.load(edited + "}");
  EXPECT_EQ(other.save(), edited);
  for (int id : {1, 3, 4, 5, 6, 7, 8, 9, 10, 65535}) EXPECT_EQ(other.get(id), r.get(id)) << id;
  // Steps 0 while synced tells the editor of the free time (5) at once; the
  // load then reports every value in its order.
  EXPECT_EQ(other.gui.ids(), (std::vector<int>{5, 1, 3, 4, 5, 6, 7, 9, 10, 8, 65535}));
}

TEST(PingPongDelay, OlderAndPartialStateTexts) {
  for (const char* text : {"delay 0.75 }", "delay 33075 }"}) {
    Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
    r.load(text);
    EXPECT_EQ(pp(r)->delay.value(), 0.75f) << text;
  }
  // Known keys without "sync" and "bypass": free running, not bypassed.
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  r.set(65535, 0);
  ASSERT_EQ(pp(r)->bypass, 1);
  r.load("feedback 0.5 mix 0.25 }");
  EXPECT_EQ(pp(r)->synced, 0);
  EXPECT_EQ(pp(r)->bypass, 0);
  EXPECT_EQ(pp(r)->wet.value(), 0.25f);
  EXPECT_EQ(pp(r)->dry.value(), 0.75f);
  EXPECT_EQ(pp(r)->glide.target, std::trunc(0.5f * 44100.0f));
  // Unknown keys alone change nothing.
  Rig u(create_sync_ping_pong_delay("44100 1024 pp"));
  u.load("colour 3 }");
  EXPECT_EQ(pp(u)->synced, 1);
}

TEST(PingPongDelay, RecordsOnSharedLinesNeverFreeThem) {
  const int size = 1 << 16;
  float* left = static_cast<float*>(std::calloc(size, sizeof(float)));
  float* right = static_cast<float*>(std::calloc(size, sizeof(float)));
  t_module* records[3];
  const char* names[3] = {"PingPongDelay", "DigitalDelay", "TapeDelay"};
  for (int k = 0; k < 3; ++k) {
    char line[200];
    std::snprintf(line, sizeof line, "44100 1024 %p %p %d %s", static_cast<void*>(left),
                  static_cast<void*>(right), size, names[k]);
    records[k] = create_sync_ping_pong_delay_multi_effect(line);
    ASSERT_NE(records[k], nullptr) << line;
    EXPECT_STREQ(records[k]->name, names[k]);
    const t_ping_pong_delay* d = reinterpret_cast<t_ping_pong_delay*>(records[k]);
    EXPECT_EQ(d->left_line, left);
    EXPECT_EQ(d->owns_lines, 0);
    EXPECT_EQ(d->max_delay, static_cast<float>(size - 3)) << "40 s do not fit: held to the line";
  }
  {
    Rig one(records[0]);
    one.run(left_impulse(3000));
  }
  module_free_tree(records[1]);
  module_free_tree(records[2]);
  left[size - 1] = 1.0f; // still ours
  right[0] = 1.0f;
  std::free(left);
  std::free(right);

  char line[200];
  float spare[8];
  const char* bad[] = {"44100 1024 (nil) (nil) 65536 p", "44100 1024 %p (nil) 65536 p",
                       "44100 1024 %p %p 1000 p", "44100 1024 %p %p 2 p", "44100 1024 %p %p 8",
                       "0 1024 %p %p 8 p", "44100 1024 %p"};
  for (const char* format : bad) {
    std::snprintf(line, sizeof line, format, static_cast<void*>(spare), static_cast<void*>(spare));
    EXPECT_EQ(create_sync_ping_pong_delay_multi_effect(line), nullptr) << line;
  }
  EXPECT_EQ(sync_ping_pong_delay_construct("p", 44100.0f, nullptr, spare, 8, false), nullptr);
  EXPECT_EQ(sync_ping_pong_delay_construct("p", 44100.0f, spare, nullptr, 8, false), nullptr);
}

// The free echo: the left impulse enters the left line through the pan gain
// and the loop's one-pole low-pass, comes out left after the delay, crosses
// over with the feedback and comes out right after twice the delay.
TEST(PingPongDelay, FreeEchoMatchesTheLowPassOracle) {
  const auto oracle = kvf_test::run_python(
      "import numpy as np\n"
      "from scipy.signal import lfilter\n"
      "f = np.float32\n"
      "a = float(f(f(4000) * f(6.2831855) / f(48000)))\n"
      "x = np.zeros(64); x[0] = float(f(0.8525207))\n"
      "left = lfilter([a], [1, a - 1], x)\n"
      "right = lfilter([a], [1, a - 1], float(f(0.33)) * left)\n"
      "print(' '.join(repr(0.5 * v) for v in np.concatenate([left, right])))\n");
  ASSERT_TRUE(oracle.ran);
  std::istringstream values(oracle.out);
  std::vector<double> want;
  for (double v; values >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), 128u) << oracle.out;

  Rig r(create_sync_ping_pong_delay("48000 1024 pp"));
  r.set(1, 0); // free: 0.5 s
  EXPECT_EQ(pp(r)->synced, 0);
  EXPECT_EQ(r.gui.ids(), (std::vector<int>{5}));
  const auto out = r.run(left_impulse(48100));
  EXPECT_EQ(out[0][0], 1.0f) << "dry";
  // Silence in between, but for the low-pass's denormal guard (1e-22).
  for (size_t i = 1; i < 24000; ++i) ASSERT_NEAR(out[0][i], 0.0f, 1e-20) << i;
  for (size_t i = 0; i < 48000; ++i) ASSERT_NEAR(out[1][i], 0.0f, 1e-20) << i;
  for (size_t n = 0; n < 64; ++n) {
    EXPECT_NEAR(out[0][24000 + n], want[n], 1e-5 * std::fabs(want[n]) + 1e-20) << n;
    EXPECT_NEAR(out[1][48000 + n], want[64 + n], 1e-5 * std::fabs(want[64 + n]) + 1e-20) << n;
    EXPECT_NEAR(out[0][48000 + n], 0.0f, 1e-20) << "the left line's next echo is 72000 frames out";
  }
}

// 24 pulses a beat at 120 BPM: 60 pulses span 55125 frames at 44.1 kHz.
TEST(PingPongDelay, ClockPulsesSetTheSyncedLength) {
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  std::vector<float> clock(110300, 0.0f);
  for (int k = 0; k <= 120; ++k)
    for (int i = 0; i < 10; ++i) clock[static_cast<size_t>(std::floor(k * 918.75)) + static_cast<size_t>(i)] = 1.0f;
  const std::vector<float> silence(clock.size(), 0.0f);
  r.run({clock, silence, silence});
  const t_ping_pong_delay* d = pp(r);
  EXPECT_EQ(d->measured_period, 55125);
  EXPECT_EQ(d->glide.target, 220500.0f);
  EXPECT_GT(d->glide.counter, 0) << "the second measurement glides";
  const std::vector<float> rest(44100, 0.0f);
  r.run({rest, rest, rest});
  EXPECT_EQ(d->glide.current, 220500.0f);
  const auto out = r.run(left_impulse(220600));
  const auto p = peaks(out[0]);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1].first, 220500u);
}

TEST(PingPongDelay, BypassPassesTheInputsAndReturnsReset) {
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  r.set(65535, 0);
  std::vector<float> a(3000), b(3000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = std::sin(0.1f * static_cast<float>(i));
    b[i] = std::cos(0.3f * static_cast<float>(i));
  }
  const auto out = r.run({std::vector<float>(3000, 1.0f), a, b});
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  r.set(65535, 1);
  EXPECT_EQ(pp(r)->bypass, 0);
  EXPECT_EQ(pp(r)->first_measurement, 1);
  EXPECT_EQ(pp(r)->glide.current, 0.5f * 44100.0f);
}

TEST(PingPongDelay, TickWritesTheInputsUnchanged) {
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  r.set(1, 0);
  const auto out = r.run(left_impulse(30000), true);
  const auto p = peaks(out[0]);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(static_cast<double>(p[0].first), 22050.0, 1.0);
  EXPECT_EQ(p[0].second, 1.0f) << "no pan gain, filter or mix on the tick path";
  EXPECT_TRUE(peaks(out[1]).empty());
}

TEST(PingPongDelay, BadInputGivesNoModuleOrInRangeFields) {
  for (const char* line : {"1024 pp", "0 1024 pp", "-44100 1024 pp", "nan 1024 pp", "44100 1024", ""})
    EXPECT_EQ(create_sync_ping_pong_delay(line), nullptr) << line;
  EXPECT_EQ(create_sync_ping_pong_delay(nullptr), nullptr);
  const char* texts[] = {
      "garbage", "steps_param nan delay inf feedback nan cutoff inf angle nan dry nan wet inf }",
      "delay 1e9 }", "delay -3 }", "steps_param 99 }", "steps_param -99 }", "feedback 7 }",
      "feedback -7 cutoff -100 angle 9 dry 50 wet -2 mix 4 }", "cutoff 1e30 angle -4 }", "delay",
      "sync 1e20 bypass -1e20 }",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
    r.load(text);
    const t_ping_pong_delay* d = pp(r);
    EXPECT_TRUE(d->delay.value() >= 0.05f && d->delay.value() <= 3.0f);
    EXPECT_TRUE(d->feedback >= 0.0f && d->feedback <= 127.0f / 128.0f);
    EXPECT_TRUE(d->steps_param >= 0 && d->steps_param <= 24);
    EXPECT_TRUE(d->angle >= 0.0f && d->angle <= 1.0f);
    EXPECT_TRUE(d->cutoff >= 16.0f && d->cutoff <= 14000.0f);
    EXPECT_TRUE(d->lowpass > 0.0f && d->lowpass <= 1.0f);
    EXPECT_TRUE(d->dry.value() >= 0.0f && d->dry.value() <= 2.0f);
    EXPECT_TRUE(d->wet.value() >= 0.0f && d->wet.value() <= 2.0f);
    EXPECT_TRUE(d->glide.target >= 0.0f && d->glide.target <= d->max_delay);
    std::vector<float> noise(4000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.37f * static_cast<float>(i * i));
    const auto out = r.run({noise, noise, noise});
    for (const auto& o : out)
      for (float v : o) ASSERT_TRUE(std::isfinite(v));
  }
  // Messages beyond the controller range are held at its ends.
  Rig r(create_sync_ping_pong_delay("44100 1024 pp"));
  for (int id : {1, 3, 4, 5, 6, 7, 8, 9, 10}) {
    r.set(id, 1e9f, MSG_POSITION_FLOAT);
    r.set(id, -1e9f, MSG_POSITION_FLOAT);
    r.set(id, NAN, MSG_POSITION_FLOAT);
  }
  EXPECT_TRUE(pp(r)->angle >= 0.0f && pp(r)->angle <= 1.0f);
  EXPECT_TRUE(pp(r)->feedback >= 0.0f && pp(r)->feedback < 1.0f);
  r.run(left_impulse(2048));
}

}  // namespace
