// The pick-up coil: controller positions and their reports, the two transfer
// models against their laws, the symmetry of the flux, the clearing of the
// states, the sample rate, the state text and bad input.
#include "modules/instruments/electric_piano/pick_up.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/post_order.h"
#include "tests/support/test_messages.h"

namespace {

struct PickUp {
  explicit PickUp(const char* line = "44100 1024 0 1 1 1 p") : rig(create_pick_up(line)) {}
  t_pick_up* u() const { return reinterpret_cast<t_pick_up*>(rig.module); }
  t_module* m() const { return rig.module; }
  void send(int id, float position, int kind = MSG_POSITION_FLOAT) {
    t_message msg{};
    msg.kind = kind;
    msg.id = id;
    if (kind == MSG_POSITION_INT)
      msg.value.i = static_cast<int>(position);
    else
      msg.value.f = position;
    m()->set_value(m(), &msg);
  }
  int report(int id, int expectResult = 0) const {
    t_message out{};
    EXPECT_EQ(m()->get_value(m(), id, &out), expectResult) << id;
    EXPECT_EQ(out.kind, MSG_POSITION_INT);
    EXPECT_EQ(out.id, id);
    return out.value.i;
  }
  // One block of a sine of amplitude a, `cycles` periods over the block.
  std::vector<float> sine(float a, double cycles = 4.0, int frames = 1024) {
    for (int i = 0; i < frames; ++i)
      rig.in(1)[i] = a * static_cast<float>(std::sin(2 * M_PI * cycles * i / frames));
    rig.run(frames);
    return std::vector<float>(rig.out(1), rig.out(1) + frames);
  }
  ModuleRig rig;
};

TEST(PickUp, PositionsMapAndReportBack) {
  const struct {
    int id;
    float position;
    float value;  // the field the position sets
    int report;
  } rows[] = {
      {1, 64, 0.0f, 64},           {1, 0, -2.0f, 0},           {1, 127, 1.96875f, 127},
      {2, 64, 1.0f, 64},           {2, 127, 0.5078125f, 127},  {2, 0, 1.5f, 0},
      {3, 0, std::pow(10.0f, -1.5f), 0},  {3, 127, std::pow(10.0f, -6.1875f / 20), 127},
      {7, 0, std::pow(10.0f, -0.3f), 0},  {7, 127, std::pow(10.0f, 23.765625f / 20), 127},
      {9, 127, 1.0f, 127},         {20, 1, 1.0f, 1},           {20, 0, 0.0f, 0},
  };
  for (const auto& row : rows) {
    PickUp p;
    p.send(row.id, row.position, MSG_POSITION_INT);
    const t_pick_up* u = p.u();
    const float field = row.id == 1   ? u->symmetry
                        : row.id == 2 ? u->distance
                        : row.id == 3 ? u->input_gain
                        : row.id == 7 ? u->output_gain
                        : row.id == 9 ? u->saturation
                                      : static_cast<float>(u->model);
    EXPECT_NEAR(field, row.value, 1e-5f * std::fabs(row.value) + 1e-6f) << row.id << " " << row.position;
    EXPECT_EQ(p.report(row.id), row.report) << row.id << " " << row.position;
  }
  PickUp p;
  p.send(2, 64.0f);  // kind 2 as well
  EXPECT_FLOAT_EQ(p.u()->rest_flux, 1.0f / (0.0f + 1.0f));
  EXPECT_FLOAT_EQ(p.u()->distance_squared, 1.0f);
  // Kinds without a position change nothing; unknown ids report 1.
  p.send(1, 100.0f, MSG_VALUE);
  EXPECT_EQ(p.u()->symmetry, 0.0f);
  EXPECT_EQ(p.report(5, 1), 0);
}

TEST(PickUp, ModelZeroIsTheFluxThroughADcBlocker) {
  PickUp p("44100 1024 0.25 0.8 1.5 2 p");
  const t_pick_up* u = p.u();
  EXPECT_FLOAT_EQ(u->high_pass_coefficient, 1.0f / (439.6f / 44100.0f + 1.0f));
  const std::vector<float> y = p.sine(0.3f);
  // The law, written out here in double precision.
  double previous = 0, state = 0;
  const double rest = 1.0 / (0.25 * 0.25 + 0.8 * 0.8), c = 1.0 / (439.6 / 44100.0 + 1.0);
  for (int i = 0; i < 1024; ++i) {
    const double x = 0.3 * std::sin(2 * M_PI * 4.0 * i / 1024) * 1.5 + 0.25;
    const double f = 1.0 / (x * x + 0.64) - rest;
    const double h = state + f - previous;
    state = std::fabs(h) < 1e-9 ? 0.0 : c * h;
    previous = f;
    ASSERT_NEAR(y[i], state * 2.0, 1e-5 + 1e-4 * std::fabs(state * 2.0)) << i;
  }
  // Input 0 afterwards: the differentiator decays to exactly 0.
  for (int b = 0; b < 40; ++b) {
    p.rig.fill(1, 0.0f);
    p.rig.run(1024);
  }
  EXPECT_EQ(p.rig.out(1)[1023], 0.0f);
  EXPECT_EQ(u->high_pass_state, 0.0f);
}

TEST(PickUp, ModelOneIsTheRationalLawAndScalesWithTheRate) {
  PickUp p("44100 1024 0.5 1 1 1 p");
  p.send(20, 1.0f);
  const std::vector<float> y = p.sine(0.2f);
  double previous = 0;
  for (int i = 0; i < 1024; ++i) {
    const double s = static_cast<float>(0.2f * static_cast<float>(std::sin(2 * M_PI * 4.0 * i / 1024)));
    const double x = 0.5 + s, l = x * x + 1.0;
    const double expect = x * 44100.0 * (s - previous) / (l * (311.23477 * l + 2651.3916) - 392.7744);
    previous = s;
    ASSERT_NEAR(y[i], expect, 1e-5 + 1e-4 * std::fabs(expect)) << i;
  }
  // After set_sample_rate model 1 scales with the new rate, while model 0
  // keeps its creation-rate corner.
  PickUp q("44100 1024 0.5 1 1 1 q");
  q.send(20, 1.0f);
  q.m()->set_sample_rate(q.m(), 88200);
  const std::vector<float> z = q.sine(0.2f);
  for (int i = 0; i < 1024; ++i)
    ASSERT_NEAR(z[i], 2.0f * y[i], 1e-6f * std::fabs(y[i]) + 1e-12f) << i;
  PickUp r("44100 1024 0.5 1 1 1 r"), s("44100 1024 0.5 1 1 1 s");
  r.m()->set_sample_rate(r.m(), 88200);
  EXPECT_EQ(r.u()->high_pass_coefficient, s.u()->high_pass_coefficient);
  EXPECT_EQ(r.sine(0.2f), s.sine(0.2f));
}

TEST(PickUp, FluxIsSymmetricInFrontOfTheCoilOnly) {
  for (int model : {0, 1}) {
    for (float symmetry : {0.0f, 0.5f}) {
      SCOPED_TRACE(model);
      SCOPED_TRACE(symmetry);
      std::ostringstream line;
      line << "44100 1024 " << symmetry << " 1 1 1 p";
      PickUp up(line.str().c_str()), down(line.str().c_str());
      up.send(20, static_cast<float>(model));
      down.send(20, static_cast<float>(model));
      const std::vector<float> a = up.sine(0.5f), b = down.sine(-0.5f);
      double difference = 0, level = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        // Both laws are even in the input when the object faces the coil.
        difference += std::fabs(a[i] - b[i]);
        level += std::fabs(a[i]);
      }
      if (symmetry == 0.0f) {
        EXPECT_LT(difference, 1e-6 * level);
      } else {
        EXPECT_GT(difference, 0.1 * level);
      }
    }
  }
  // The tick: the static curve, even in the input at symmetry 0.
  PickUp p;
  p.rig.in(1)[0] = 0.5f;
  p.m()->tick(p.m());
  const float plus = p.rig.out(1)[0];
  p.rig.in(1)[0] = -0.5f;
  p.m()->tick(p.m());
  EXPECT_EQ(p.rig.out(1)[0], plus);
  EXPECT_FLOAT_EQ(plus, 1.0f / 1.25f - 1.0f);
}

TEST(PickUp, ModelMessageClearsTheStatesAndAStateLoadDoesNot) {
  PickUp p;
  p.sine(0.5f, 3.3);
  ASSERT_NE(p.u()->high_pass_state, 0.0f);
  std::istringstream in("model 1 }");
  p.m()->load(p.m(), in);
  EXPECT_EQ(p.u()->model, 1);
  EXPECT_NE(p.u()->high_pass_state, 0.0f);
  EXPECT_NE(p.u()->previous_value, 0.0f);
  p.send(20, 0.0f);
  EXPECT_EQ(p.u()->model, 0);
  EXPECT_EQ(p.u()->high_pass_state, 0.0f);
  EXPECT_EQ(p.u()->previous_value, 0.0f);
}

TEST(PickUp, StateTextRoundTripsAndPostsWhenSaveable) {
  PickUp p("44100 1024 -0.75 1.25 2 0.5 p");
  p.send(9, 64.0f);
  p.send(20, 1.0f);
  std::ostringstream saved;
  p.m()->save(p.m(), saved, "  ");
  EXPECT_EQ(saved.str(),
            "   a           -0.75\n"
            "   b           1.25\n"
            "   saturation  0.503937\n"
            "   amp_in      2\n"
            "   amp_out     0.5\n"
            "   model       1\n");
  PickUp q;
  kvf_test::PostOrder posts;
  q.m()->gui_writer = &posts;
  std::istringstream in(saved.str() + "}");
  q.m()->load(q.m(), in);
  EXPECT_TRUE(posts.ids.empty()) << "not saveable: nothing posted";
  std::ostringstream again;
  q.m()->save(q.m(), again, "  ");
  EXPECT_EQ(again.str(), saved.str());
  EXPECT_FLOAT_EQ(q.u()->rest_flux, 1.0f / (0.5625f + 1.5625f));

  q.m()->save_flag = 1;
  std::istringstream rate("srate 22050 unknown 7 }");
  q.m()->load(q.m(), rate);
  EXPECT_EQ(q.u()->sample_rate, 22050.0f);
  EXPECT_EQ(posts.ids, (std::vector<int>{1, 2, 3, 7, 20}));
  q.m()->gui_writer = nullptr;

  // Bad texts: nothing taken from them, and loads end with the text.
  for (const char* bad : {"a nan b inf }", "amp_in", "garbage garbage garbage", "srate -5 }", ""}) {
    std::istringstream text(bad);
    q.m()->load(q.m(), text);
  }
  std::ostringstream after;
  q.m()->save(q.m(), after, "  ");
  EXPECT_EQ(after.str(), saved.str());
  EXPECT_EQ(q.u()->sample_rate, 22050.0f);
}

TEST(PickUp, BadInputAndDegenerateGeometryStayFinite) {
  for (const char* line : {"", "44100 1024 0 1 1 1", "44100 1024 0 1 1 p", "0 1024 0 1 1 1 p",
                           "44100 1024 0 nan 1 1 p", "x 1024 0 1 1 1 p"})
    EXPECT_EQ(create_pick_up(line), nullptr) << line;
  // Gains loaded at or below 0 report position 0, not an undefined one.
  PickUp p;
  std::istringstream in("amp_in 0 amp_out -1 }");
  p.m()->load(p.m(), in);
  EXPECT_EQ(p.report(3), 0);
  EXPECT_EQ(p.report(7), 0);
  // Object at the coil (model 0), and the model 1 law through its zero near
  // l = 0.14565: silent samples instead of infinite ones.
  PickUp zero("44100 1024 0 0 1 1 z");
  zero.rig.fill(1, 0.0f);
  zero.rig.run(1024);
  zero.m()->tick(zero.m());
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(std::isfinite(zero.rig.out(1)[i]));
  PickUp law("44100 1024 0 0.38164 1 1 l");
  law.send(20, 1.0f);
  for (int i = 0; i < 1024; ++i)
    law.rig.in(1)[i] = 1e-3f * static_cast<float>(i % 7);
  law.rig.run(1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(std::isfinite(law.rig.out(1)[i]));
  law.sine(0.5f);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(std::isfinite(law.rig.out(1)[i]));
}

// A position message whose float is not a finite number carries no position:
// it changes nothing, so no gain or geometry turns into NaN or infinity.
TEST(PickUp, NonFinitePositionsChangeNothing) {
  for (int id : {1, 2, 3, 7, 9, 20}) {
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
      PickUp p("44100 1024 0.25 0.8 1.5 2 p");
      p.send(20, 1.0f);
      const t_pick_up before = *p.u();
      p.send(id, bad);
      const t_pick_up* u = p.u();
      EXPECT_EQ(u->symmetry, before.symmetry) << id << " " << bad;
      EXPECT_EQ(u->distance, before.distance) << id << " " << bad;
      EXPECT_EQ(u->rest_flux, before.rest_flux) << id << " " << bad;
      EXPECT_EQ(u->input_gain, before.input_gain) << id << " " << bad;
      EXPECT_EQ(u->output_gain, before.output_gain) << id << " " << bad;
      EXPECT_EQ(u->saturation, before.saturation) << id << " " << bad;
      EXPECT_EQ(u->model, before.model) << id << " " << bad;
      for (int model : {1, 0}) {
        p.send(20, static_cast<float>(model));
        for (float y : p.sine(0.3f))
          ASSERT_TRUE(std::isfinite(y)) << id << " " << bad << " model " << model;
      }
    }
  }
}

// "model" takes the whole part of its value: nonzero gives 1, whatever the
// size of the number (no conversion out of the int range).
TEST(PickUp, LoadedModelIsTheWholePartTestedAgainstZero) {
  const struct {
    const char* text;
    int model;
  } rows[] = {{"model 0.5 }", 0}, {"model -0.9 }", 0}, {"model 1 }", 1},
              {"model -3 }", 1},  {"model 5e9 }", 1},  {"model -1e30 }", 1}};
  for (const auto& row : rows) {
    PickUp p;
    p.send(20, 1.0f);
    std::istringstream in(row.text);
    p.m()->load(p.m(), in);
    EXPECT_EQ(p.u()->model, row.model) << row.text;
  }
}

}  // namespace
