// The older value-message compressor ("compressor").
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/parameters/parameter.h"
#include "modules/effects/compressor.h"
#include "tests/modules/effects/band_response.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"

using namespace effects_test;

namespace {

t_compressor* comp(t_module* m) { return reinterpret_cast<t_compressor*>(m); }

// Constant audio and control for frames samples, in blocks of the ports' size.
void run_held(t_module* m, TestPorts& ports, float audio, float control, int frames) {
  const int block = static_cast<int>(ports.in(1).size());
  for (int done = 0; done < frames; done += block) {
    std::fill(ports.in(1).begin(), ports.in(1).end(), audio);
    std::fill(ports.in(2).begin(), ports.in(2).end(), control);
    m->process(m, block);
  }
}

}  // namespace

// A new compressor is bypassed with gains 0: silent. Ratio position 0
// compresses nothing; threshold 0.5, exponent 0.5 and a level of 2 settle at
// a gain of 0.5.
TEST(Compressor, SilentWhenNewAndStaticGains) {
  t_module* m = create_compressor("44100 1000 c");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_EQ(comp(m)->on_off, 0);
  EXPECT_EQ(comp(m)->level_in_out, 0);
  EXPECT_NEAR(comp(m)->gain_meter_take, 0.14248, 1e-5);
  EXPECT_NEAR(comp(m)->attack_glide.gamma, 0.028495, 1e-6);
  TestPorts ports(m, 1000);
  fill(ports.in(1), noise(1000));
  fill(ports.in(2), noise(1000, 3));
  m->process(m, 1000);
  for (float y : ports.out(1))
    ASSERT_EQ(y, 0.0f);

  send(m, COMPRESSOR_IN_GAIN, 92);
  send(m, COMPRESSOR_OUT_GAIN, 92);
  send(m, COMPRESSOR_ON_OFF, 0);
  send(m, COMPRESSOR_THRESHOLD, 0);
  send(m, COMPRESSOR_RATIO, 0);
  EXPECT_FLOAT_EQ(comp(m)->in_gain, 1.0f);
  EXPECT_EQ(comp(m)->ratio, 1.0f);
  run_held(m, ports, 0.3f, 0.9f, 20000);
  EXPECT_FLOAT_EQ(ports.out(1)[999], 0.3f);

  load(m, " in_gain 1\n out_gain 1\n threshold 0.5\n ratio 0.5\n on_off 1\n}");
  run_held(m, ports, 0.1f, 2.0f, 20000);
  EXPECT_NEAR(comp(m)->detector, 2.0f, 1e-5);
  EXPECT_NEAR(ports.out(1)[999], 0.05f, 1e-6);
}

// The value laws and their read-back, the glide factor (1.4248 at attack 0
// and 44.1 kHz, still converging; 1 where it would reach 2), and the state
// text with its 15-character keys.
TEST(Compressor, LawsGlidesAndStateText) {
  t_module* m = create_compressor("44100 1000 c");
  RecordGuard guard(m);
  const struct {
    int id, position;
    float t_compressor::*field;
    double value;
  } laws[] = {{COMPRESSOR_ATTACK, 127, &t_compressor::attack, 0.0501},
              {COMPRESSOR_ATTACK, 0, &t_compressor::attack, 0.0001},
              {COMPRESSOR_RELEASE, 127, &t_compressor::release, 9.01},
              {COMPRESSOR_RELEASE, 0, &t_compressor::release, 0.01},
              {COMPRESSOR_IN_GAIN, 0, &t_compressor::in_gain, 0.01},
              {COMPRESSOR_OUT_GAIN, 127, &t_compressor::out_gain, std::pow(10.0, 2 * (127 / 92.0 - 1))},
              {COMPRESSOR_THRESHOLD, 127, &t_compressor::threshold, 10.0},
              {COMPRESSOR_RATIO, 55, &t_compressor::ratio, 0.5},
              {COMPRESSOR_IN_GAIN, 92, &t_compressor::in_gain, 1.0}};
  for (const auto& l : laws) {
    send(m, l.id, static_cast<float>(l.position));
    EXPECT_NEAR(comp(m)->*l.field, l.value, 1e-5 * l.value) << l.id << " " << l.position;
    t_message out{};
    EXPECT_EQ(m->get_value(m, l.id, &out), 0);
    EXPECT_EQ(out.value.i, l.position) << l.id;
  }
  t_message out{};
  EXPECT_NE(m->get_value(m, 8, &out), 0);
  send(m, COMPRESSOR_ATTACK, 0);
  EXPECT_NEAR(comp(m)->attack_glide.gamma, 1.4248, 1e-4);

  // The attack glide at gamma 1.4248 overshoots each step but converges.
  load(m, " out_gain 1\n threshold 0.5\n ratio 0.5\n on_off 1\n}");
  TestPorts ports(m, 1000);
  run_held(m, ports, 1.0f, 2.0f, 2000);
  EXPECT_NEAR(comp(m)->gain, 0.5f, 1e-5);

  t_module* slow = create_compressor("22050 1000 c");
  RecordGuard g(slow);
  send(slow, COMPRESSOR_ATTACK, 0);
  EXPECT_EQ(comp(slow)->attack_glide.gamma, 1.0f);
  EXPECT_EQ(comp(slow)->attack_glide.gamma_minus_one, 0.0f);
  TestPorts sp(slow, 1000);
  load(slow, " in_gain 1\n out_gain 1\n threshold 0.5\n ratio 0.5\n on_off 1\n}");
  run_held(slow, sp, 1.0f, 2.0f, 4000);
  EXPECT_NEAR(sp.out(1)[999], 0.5f, 1e-5);

  send(m, COMPRESSOR_LEVEL_IN_OUT, 0);
  send(m, COMPRESSOR_ON_OFF, 1);
  EXPECT_EQ(saved(m), " in_gain       1\n out_gain      1\n threshold     0.5\n ratio         0.5\n"
                      " attack        0.0001\n release       0.01\n on_off        0\n level_in_out  1\n");
}

// A load posts 1, 2, 3, 4, 6, 7, 5, 9 when the module is saved; bad values
// are held within what the laws reach, values that are no numbers kept.
TEST(Compressor, LoadPostsAndBadValues) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_compressor(line), nullptr) << line;
  t_module* m = create_compressor("44100 1000 c");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  load(m, " ratio 0.5\n}");
  EXPECT_TRUE(log.take().empty());
  m->save_flag = 1;
  load(m, " ratio 0.5\n}");
  std::vector<int> ids;
  for (const auto& p : log.take())
    ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6, 7, 5, 9}));

  const struct {
    const char* text;
    float t_compressor::*field;
    float value;
  } cases[] = {{" attack 0\n}", &t_compressor::attack, 0.0001f},
               {" attack -1\n}", &t_compressor::attack, 0.0001f},
               {" release 100\n}", &t_compressor::release, 9.01f},
               {" threshold -5\n}", &t_compressor::threshold, 0.001f},
               {" ratio 7\n}", &t_compressor::ratio, 1.0f},
               {" in_gain 1e30\n}", &t_compressor::in_gain, comp(m)->in_gain},
               {" in_gain nan\n out_gain inf\n}", &t_compressor::in_gain, 0.0f},
               {" threshold garbage\n}", &t_compressor::threshold, 0.001f},
               {" release", &t_compressor::release, 0.005f}};
  for (const auto& c : cases) {
    t_module* e = create_compressor("8000 1000 c");
    RecordGuard g(e);
    load(e, c.text);
    if (std::string(c.text) == " in_gain 1e30\n}")
      EXPECT_NEAR(comp(e)->in_gain, std::pow(10.0, 2 * (127 * 0.010869565 - 1)), 1e-3) << c.text;
    else
      EXPECT_EQ(comp(e)->*c.field, c.value) << c.text;
    EXPECT_LT(comp(e)->attack_glide.gamma, 2.0f);
    EXPECT_LT(comp(e)->release_glide.gamma, 2.0f);
    load(e, " on_off 1\n out_gain 1\n in_gain 1\n}");
    TestPorts ports(e, 1000);
    fill(ports.in(1), noise(1000));
    fill(ports.in(2), noise(1000, 5));
    for (int b = 0; b < 8; ++b) {
      e->process(e, 1000);
      for (float y : ports.out(1))
        ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f) << c.text;
    }
  }
}

// The LEDs are computed every 2002 frames: level in 3 dB steps from -30 dB
// (here from the detector), reduction in 2 dB steps.
TEST(Compressor, LedsEvery2002Frames) {
  t_module* m = create_compressor("44100 1 c");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  load(m, " in_gain 1\n out_gain 1\n threshold 0.1\n ratio 0.5\n on_off 1\n level_in_out 1\n}");
  TestPorts ports(m, 1);
  std::vector<int> at;
  std::vector<PostLog::Post> posts;
  for (int n = 0; n < 6006; ++n) {
    run_held(m, ports, 0.1f, n < 2500 ? 1.0f : 0.1f, 1);
    for (const auto& p : log.take()) {
      at.push_back(n);
      posts.push_back(p);
    }
  }
  // Level 1: 0 dB -> 10; gain (0.1/1)^0.5, 10 dB of reduction: just under
  // 5 steps (the meter's 1e-7) -> 4. Level 0.1: -20 dB -> 4 (trunc(-20/3) =
  // -6); no reduction.
  EXPECT_EQ(at, (std::vector<int>{2001, 2001, 4003, 4003}));
  EXPECT_EQ(posts, (std::vector<PostLog::Post>{{'i', 10, 10}, {'i', 8, 4}, {'i', 10, 4}, {'i', 8, 0}}));
}
