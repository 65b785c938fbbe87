// The simple mallet (and its wz4 edition), the plectrum and the noise mallet:
// pulses against evaluations written out here in single precision, trigger
// thresholds, manual strikes, reported positions and state texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/plectre.h"
#include "modular/module_tree.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/post_order.h"
#include "tests/support/poly_exp2.h"
#include "tests/support/test_messages.h"

namespace {

using kvf_test::poly_exp2;

constexpr float kPi2 = 6.2831855f;

int send(t_module* m, int id, int kind, float value) {
  t_message msg = test_message(kind, id, value);
  return m->set_value(m, &msg);
}

int position(t_module* m, int id, int* result = nullptr) {
  t_message out{};
  const int r = m->get_value(m, id, &out);
  if (result)
    *result = r;
  return out.value.i;
}

std::string save(t_module* m) {
  std::ostringstream s;
  m->save(m, s, "  ");
  return s.str();
}

void load(t_module* m, const std::string& text) {
  std::istringstream s(text);
  m->load(m, s);
}

// The simple mallet's pulse for stiffness 500 Hz, strength 1 at 44.1 kHz:
// an impulse sqrt(t)/(1+t) through two poles 1/(1+t) and two 1/(1+27t).
std::vector<float> mallet_pulse(int frames) {
  const float t = kPi2 * 500.0f * poly_exp2(0.0f - std::log2(44100.0f));
  const float a1 = std::sqrt(t) / (1.0f + t), b1 = -1.0f / (1.0f + t);
  const float a2 = 27.0f * t / (1.0f + 27.0f * t), b2 = -1.0f / (1.0f + 27.0f * t);
  float s[4] = {0, 0, 0, 0};
  std::vector<float> y;
  for (int i = 0; i < frames; ++i) {
    const float e = i == 0 ? a1 : 0.0f;
    const float y1 = e - b1 * s[0], y2 = a1 * y1 - b1 * s[1];
    const float y3 = a2 * y2 - b2 * s[2], y4 = a2 * y3 - b2 * s[3];
    s[0] = y1, s[1] = y2, s[2] = y3, s[3] = y4;
    y.push_back(y4);
  }
  return y;
}

// The noise mallet's pulse before its random factor: two poles 1/(1+t).
std::vector<float> noise_mallet_pulse(int frames) {
  const float t = kPi2 * 500.0f * poly_exp2(0.0f - std::log2(44100.0f));
  const float a = std::sqrt(t) / (1.0f + t), b = -1.0f / (1.0f + t);
  float s1 = 0, s2 = 0;
  std::vector<float> y;
  for (int i = 0; i < frames; ++i) {
    s1 = (i == 0 ? a : 0.0f) - b * s1;
    s2 = a * s1 - b * s2;
    y.push_back(s2);
  }
  return y;
}

int first_above(const float* out, int from, int to, float level) {
  for (int i = from; i < to; ++i)
    if (std::fabs(out[i]) > level)
      return i;
  return -1;
}

TEST(SimpleMallet, PulseComesAfterTheDelayAndPeaksOnItsFifteenthFrame) {
  ModuleRig rig(create_mallet("44100 1024 500 1 m"));
  rig.fill(1, 0.0f);
  rig.in(1)[0] = 1.0f;
  rig.run(1024);
  const float* out = rig.out(1);
  const int impulse = first_above(out, 0, 1024, 1e-6f);
  ASSERT_EQ(impulse, 111);
  const std::vector<float> ref = mallet_pulse(1024 - impulse);
  int peak = 0;
  for (int j = 0; j < 1024 - impulse; ++j) {
    ASSERT_NEAR(out[impulse + j], ref[j], 1e-6f) << j;
    if (out[impulse + j] > out[impulse + peak])
      peak = j;
  }
  EXPECT_EQ(peak, 15);
  EXPECT_NEAR(out[impulse + peak], 0.3540f, 5e-5f);
}

TEST(SimpleMallet, StiffnessModulationShortensTheDelay) {
  const struct {
    float up;
    int impulse;
  } cases[] = {{0.0f, 111}, {1.0f, 55}, {7.0f, 0}};
  for (const auto& c : cases) {
    ModuleRig rig(create_mallet("44100 1024 500 1 m"));
    rig.fill(1, 0.0f);
    rig.fill(2, c.up);
    rig.in(1)[0] = 1.0f;
    rig.run(1024);
    EXPECT_EQ(first_above(rig.out(1), 0, 1024, 1e-6f), c.impulse) << c.up;
  }
}

struct ExciterCase {
  const char* name;
  t_module* (*create)(const char*);
  int lag;  // frames from the trigger to a clearly sounding output
};
const ExciterCase kExciters[] = {{"mallet", create_mallet, 126},
                                 {"noise_mallet", create_noise_mallet, 14},
                                 {"plectre", create_plectre, 0}};

// Input 1 held at x: a strike needs x > 0.1; after a strike, re-arming needs
// x < 0.1 (a second trigger at frame 500 then strikes again).
TEST(SimpleExciters, TriggerAndRearmNeedTheInputStrictlyPastOneTenth) {
  const struct {
    float x;
    bool strikes;
    bool rearms;
  } levels[] = {{0.09f, false, true}, {0.1f, false, false}, {0.11f, true, false}};
  for (const auto& e : kExciters) {
    for (const auto& l : levels) {
      ModuleRig rig(e.create("44100 1024 500 1 x"));
      rig.fill(1, l.x);
      rig.run(1024);
      const float strike = std::fabs(rig.out(1)[e.lag]);
      EXPECT_EQ(strike > 0.01f, l.strikes) << e.name << " " << l.x;

      ModuleRig again(e.create("44100 1024 500 1 x"));
      again.fill(1, l.x);
      for (int i = 0; i < 100; ++i)  // high past the plectrum's contact
        again.in(1)[i] = 1.0f;
      for (int i = 500; i < 1024; ++i)
        again.in(1)[i] = 1.0f;
      again.run(1024);
      float second = 0.0f;
      for (int i = 500; i < 1024; ++i)
        second = std::fmax(second, std::fabs(again.out(1)[i]));
      EXPECT_EQ(second > 0.01f, l.rearms) << e.name << " " << l.x;
    }
  }
}

TEST(SimpleExciters, MessageThreeStrikesAtTheNextBlockWhileLatched) {
  for (const auto& e : kExciters) {
    ModuleRig rig(e.create("44100 1024 500 1 x"));
    rig.fill(1, 0.5f);
    rig.run(1024);  // strikes at frame 0 and stays latched
    EXPECT_EQ(send(rig.module, 3, MSG_POSITION_INT, 1), 0);
    rig.run(1024);
    EXPECT_GT(std::fabs(rig.out(1)[e.lag]), 0.01f) << e.name;
    EXPECT_EQ(rig.in(1)[0], 0.5f);
    rig.run(1024);  // the request is spent; the input is still latched
    EXPECT_LT(std::fabs(rig.out(1)[e.lag]), 1e-3f) << e.name;
  }
  ModuleRig rig(create_mallet("44100 1024 500 1 x"));
  send(rig.module, 3, MSG_POSITION_INT, 0);  // a value of 0 asks for nothing
  rig.fill(1, 0.0f);
  rig.run(1024);
  EXPECT_LT(std::fabs(rig.out(1)[126]), 1e-3f);
}

TEST(NoiseMallet, RandomFactorLiesBetweenOneAndTwoTimesThePulse) {
  ModuleRig rig(create_noise_mallet("44100 1024 500 1 n"));
  rig.fill(1, 0.0f);
  rig.in(1)[0] = 1.0f;
  rig.run(1024);
  const std::vector<float> ref = noise_mallet_pulse(1024);
  int peak = 0;
  for (int i = 0; i < 1024; ++i) {
    if (ref[i] > ref[peak])
      peak = i;
    if (ref[i] < 1e-12f)
      continue;  // the denormal guard's own decay is of that order
    const float ratio = rig.out(1)[i] / ref[i];
    ASSERT_GE(ratio, 0.9999f) << i;
    ASSERT_LT(ratio, 2.0001f) << i;
  }
  EXPECT_EQ(peak, 14);
  EXPECT_NEAR(ref[peak], 0.3553f, 5e-5f);
}

// The one-frame tick strikes with a = t / (1 + t) and E = 10 strength (1 + 5 mod2 in3) a.
TEST(NoiseMallet, TickStrikesWithItsOwnLaw) {
  ModuleRig rig(create_noise_mallet("44100 1024 500 0.5 n"));
  send(rig.module, 5, MSG_POSITION_INT, 64);  // mod2 = 1
  rig.in(1)[0] = 1.0f;
  rig.in(3)[0] = 0.2f;
  rig.module->tick(rig.module);
  const float t = kPi2 * 500.0f * poly_exp2(0.0f - std::log2(44100.0f));
  const float a = t / (1.0f + t);
  const float pulse = a * (10.0f * 0.5f * (1.0f + 5.0f * 1.0f * 0.2f) * a);
  const float ratio = rig.out(1)[0] / pulse;
  EXPECT_GE(ratio, 0.9999f);
  EXPECT_LT(ratio, 2.0001f);
  rig.module->tick(rig.module);  // latched: stage 1 only decays
  const float e = 10.0f * 0.5f * 2.0f * a;
  EXPECT_NEAR(reinterpret_cast<t_noise_mallet*>(rig.module)->stage[0], e / (1.0f + t), 1e-6f * e);
}

TEST(Plectre, PushEndsOnTheFrameAfterEightyPercent) {
  ModuleRig rig(create_plectre("44100 1024 500 1 p"));
  rig.fill(1, 1.0f);
  rig.run(1024);
  const float k = 4.5323615f * 500.0f * std::exp(0.0f) / 44100.0f;
  float force = 0.0f;
  int count = 0;
  while (count < 1024 && rig.out(1)[count] != 0.0f) {
    force = k * 1.0f - (k - 1.0f) * force;
    EXPECT_FLOAT_EQ(rig.out(1)[count], force) << count;
    ++count;
  }
  EXPECT_EQ(count, 31);
  EXPECT_NEAR(rig.out(1)[30], 0.80512f, 1e-5f);
  for (int i = 31; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], 0.0f);

  for (const char* line : {"44100 1024 9730 1 p", "44100 1024 20000 1 p", "44100 1024 19400 1 p"}) {
    ModuleRig hard(create_plectre(line));
    hard.fill(1, 1.0f);
    hard.run(1024);
    EXPECT_EQ(first_above(hard.out(1), 3, 1024, 0.0f), -1) << line;
    EXPECT_NE(hard.out(1)[0], 0.0f) << line;
  }

  ModuleRig none(create_plectre("44100 1024 500 1 p"));
  send(none.module, 6, MSG_POSITION_FLOAT, 10.0f);  // amount (2^(10/32) - 1), about 0.2418
  none.fill(1, 1.0f);
  none.fill(4, -1.0f / (5.0f * reinterpret_cast<t_plectre*>(none.module)->mod_amount[2]));
  none.run(1024);
  EXPECT_NEAR(none.out(1)[0], 0.0f, 1e-6f);
}

// Each row: id, kind, value sent, position reported back.
struct RoundTrip {
  int id;
  int kind;
  float sent;
  int back;
};

void check_round_trips(const char* what, t_module* m, const std::vector<RoundTrip>& rows) {
  for (const auto& r : rows) {
    send(m, r.id, r.kind, r.sent);
    EXPECT_EQ(position(m, r.id), r.back) << what << " id " << r.id << " sent " << r.sent;
  }
  module_free_tree(m);
}

TEST(SimpleExciters, PositionsComeBackAsTheirLossyReportsGive) {
  check_round_trips("mallet", create_mallet("44100 1024 500 1 m"),
                    {{1, 1, 64, 64}, {1, 1, 0, 0}, {1, 1, 127, 127}, {2, 1, 126, 126}, {2, 1, 0, 0},
                     {4, 1, 64, 64}, {4, 1, 100, 99}, {5, 1, 0, 0}, {6, 1, 127, 127},
                     {1, 4, 99, 0}, {2, 7, 99, 0}, {4, 7, 99, 0}});
  check_round_trips("mallet_wz4", create_mallet_wz4("44100 1024 w"),
                    {{4, 1, 1, 0}, {4, 1, 63, 62}, {4, 1, 64, 64}, {5, 1, 127, 127}, {6, 1, 0, 0},
                     {1, 1, 64, 64}});
  check_round_trips("plectre", create_plectre("44100 1024 500 1 p"),
                    {{1, 1, 1, 0}, {1, 1, 2, 1}, {1, 1, 64, 63}, {1, 1, 0, 0}, {2, 1, 64, 64},
                     {4, 1, 100, 100}, {5, 1, 37, 37}, {6, 1, 90, 90}, {1, 4, 120, 0}});
  std::vector<RoundTrip> stiffness;
  const int back[] = {0, 0, 1, 1, 3, 4, 6, 6, 7, 9};
  for (int v = 0; v < 10; ++v)
    stiffness.push_back({1, 1, static_cast<float>(v), back[v]});
  stiffness.push_back({2, 1, 64, 64});
  stiffness.push_back({4, 1, 64, 64});
  check_round_trips("noise_mallet", create_noise_mallet("44100 1024 500 1 n"), stiffness);
}

TEST(SimpleExciters, MessageLawsGiveTheirValues) {
  t_module* m = create_mallet("44100 1024 500 1 m");
  send(m, 1, MSG_POSITION_INT, 64);
  EXPECT_NEAR(reinterpret_cast<t_mallet*>(m)->stiffness, 283.04f, 0.01f);
  send(m, 2, MSG_POSITION_INT, 126);
  EXPECT_FLOAT_EQ(reinterpret_cast<t_mallet*>(m)->strength, 1.0f);
  send(m, 1, MSG_VALUE, 64);  // a kind without a position reads as 0: 10 Hz
  EXPECT_FLOAT_EQ(reinterpret_cast<t_mallet*>(m)->stiffness, 10.0f);
  module_free_tree(m);

  t_module* p = create_plectre("44100 1024 500 1 p");
  t_plectre* pr = reinterpret_cast<t_plectre*>(p);
  send(p, 1, MSG_POSITION_INT, 0);
  EXPECT_EQ(pr->stiffness, 1.0f);
  send(p, 1, MSG_POSITION_INT, 1);
  EXPECT_NEAR(pr->stiffness, 8.4f, 0.05f);
  send(p, 2, MSG_VALUE, 3);  // ignored
  EXPECT_EQ(pr->strength, 1.0f);
  send(p, 3, MSG_VALUE, 0);  // a pluck needs no value
  EXPECT_EQ(pr->pluck_request, 1);
  int result = 0;
  t_message out{};
  out.value.i = 77;
  result = p->get_value(p, 3, &out);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out.value.i, 77);  // left unwritten
  module_free_tree(p);

  t_module* n = create_noise_mallet("44100 1024 500 1 n");
  send(n, 1, MSG_POSITION_INT, 0);
  EXPECT_FLOAT_EQ(reinterpret_cast<t_noise_mallet*>(n)->stiffness, 16.0f);
  position(n, 3, &result);
  EXPECT_EQ(result, 1);
  module_free_tree(n);
}

TEST(SimpleExciters, CreatorsRefuseIncompleteLines) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
  } bad[] = {{create_mallet, "44100 1024 500 1"},   {create_mallet, "0 1024 500 1 m"},
             {create_mallet, "-5 1024 500 1 m"},    {create_mallet, nullptr},
             {create_plectre, "44100 1024 500 1"},  {create_plectre, "0 1024 500 1 p"},
             {create_noise_mallet, "44100 1024 x 1 n"}, {create_mallet_wz4, "44100 1024"},
             {create_mallet_wz4, "0 1024 w"},       {create_mallet_wz4, ""}};
  for (const auto& b : bad)
    EXPECT_EQ(b.create(b.line), nullptr) << (b.line ? b.line : "(null)");
  t_module* w = create_mallet_wz4("48000 512 organ_mallet");
  ASSERT_NE(w, nullptr);
  const t_mallet* m = reinterpret_cast<const t_mallet*>(w);
  EXPECT_STREQ(w->type_id, "mallet");
  EXPECT_STREQ(w->name, "organ_mallet");
  EXPECT_EQ(m->stiffness, 500.0f);
  EXPECT_EQ(m->strength, 1.0f);
  EXPECT_EQ(m->sample_rate, 48000.0f);
  EXPECT_EQ(m->variant, 1);
  module_free_tree(w);
}

TEST(SimpleExciters, StateTextRoundTripsAndBadTextsLoadSafely) {
  const struct {
    t_module* (*create)(const char*);
    std::string text;
    std::vector<int> posts;
  } types[] = {
      {create_mallet,
       "   cutoff       250\n   strength     0.5\n   mod1         1\n   mod2         0.25\n   mod3         "
       "4.5\n",
       {1, 2, 4, 5, 6}},
      {create_plectre,
       "   cutoff       250\n   strength     0.5\n   mod1         1\n   mod2         0.25\n   mod3         "
       "4.5\n",
       {1, 2, 4, 5, 6}},
      {create_noise_mallet, "   cutoff       250\n   strength     0.5\n   mod1         1\n   mod2         0.25\n",
       {1, 2, 4, 5}},
  };
  for (const auto& t : types) {
    t_module* m = t.create("44100 1024 250 0.5 x");
    load(m, "mod1 1 mod2 0.25 mod3 4.5 }");
    EXPECT_EQ(save(m), t.text);

    t_module* copy = t.create("44100 1024 500 1 y");
    kvf_test::PostOrder posts;
    copy->gui_writer = &posts;
    copy->save_flag = 1;
    load(copy, save(m) + "}\n");
    EXPECT_EQ(save(copy), save(m));
    EXPECT_EQ(posts.ids, t.posts);

    const std::string before = save(copy);
    for (const std::string& bad : {std::string("cutoff"), std::string("cutoff nan strength inf }"),
                                   std::string("cutoff ") + std::string(300, '7') + " }",
                                   std::string("garbage words strength"), std::string("}")}) {
      load(copy, bad);
      EXPECT_EQ(save(copy), before) << bad;
    }
    load(copy, "cutoff 1e6 strength -3 }");  // finite values outside the ranges are kept
    EXPECT_NE(save(copy).find("1e+06"), std::string::npos);
    EXPECT_NE(save(copy).find("-3"), std::string::npos);
    copy->gui_writer = nullptr;
    load(copy, "}");  // posts are null-safe
    module_free_tree(m);
    module_free_tree(copy);
  }
}

}  // namespace
